/*
 * Turns a snapshot of the app's state into the rows of the tray menu. build() sets the order:
 * warnings, calendar events, rows for the recording state, recent recordings, then the fixed
 * entries. The event and recent sections go through StatusMenuCache and are remade when an input
 * they were made from differs; the recording rows are made anew on each build because they carry
 * elapsed time and microphone level. Nothing here acts on a click: a row carries an id, and
 * whoever receives that id decides what to do.
 */
#include "tray/StatusMenuBuilder.h"

#include "base/DateTimeText.h"
#include "calendar/JoinDetector.h"

#include <QTextBoundaryFinder>

#include <cmath>

namespace quenrow {

namespace {

using Row = StatusMenuRow;

// A missing title and an empty one are treated alike: both give the fallback.
QString eventTitle(const std::optional<QString> &title, const QString &fallback)
{
    return title && !title->isEmpty() ? *title : fallback;
}

// No value means no warning, and build() then leaves out the separator as well. The return after
// the switch covers a state outside the listed ones.
std::optional<Row> syncWarningRow(const SyncHealth &health)
{
    switch (health.state) {
    case SyncHealth::State::healthy:
        return std::nullopt;
    case SyncHealth::State::accessDenied:
        // On Linux this means no readable calendar source: nothing was denied.
        return Row::action(
            StatusMenuBuilder::noCalendarRow,
            QStringLiteral("⚠︎ No calendar set up. Click to add one in Settings."));
    case SyncHealth::State::staleData:
        return Row::action(
            StatusMenuBuilder::staleWarningRow,
            QStringLiteral("⚠︎ Calendar hasn't refreshed in %1h. Click to retry.")
                .arg(health.hours));
    }
    return std::nullopt;
}

// Filters the events down to the listed days, then writes a header whenever the day changes. The
// events are not sorted here: they must arrive in start order, or a day's header, and its id,
// would appear more than once.
QList<Row> eventRows(const StatusMenuInputs &inputs, const QDate &today)
{
    StatusMenu menu;
    const QDate tomorrow = today.addDays(1);
    // Holds pointers into inputs.events, which stays unchanged for the whole call, so the events
    // are not copied.
    QList<const CalendarEvent *> kept;
    for (const CalendarEvent &event : inputs.events) {
        // An event without a start has no place in a day's list.
        if (!event.startDate.isValid())
            continue;
        // The day is taken in local time: a start at 23:30 UTC belongs to the next day in a UTC+2
        // zone.
        const QDate day = event.startDate.toLocalTime().date();
        if (day == today || (inputs.showTomorrowInMenu && day == tomorrow))
            kept.append(&event);
    }
    if (kept.isEmpty()) {
        menu.add(
            Row::disabledText(QStringLiteral("noEvents"), QStringLiteral("No upcoming events")));
        return menu.rows();
    }
    std::optional<QDate> listedDay;
    // QList::first(n) requires n to be no larger than the list, hence the min: 4 kept events give
    // 4 rows, 13 give 10.
    for (const CalendarEvent *event : kept.first(std::min<qsizetype>(kept.size(), 10))) {
        const QDateTime start = event->startDate.toLocalTime();
        // An empty optional differs from any date, so the first event gets a header too. The inner
        // check then keeps a separator from being put above that first header.
        if (listedDay != start.date()) {
            if (listedDay)
                menu.addSeparator();
            menu.add(Row::disabledText(
                QStringLiteral("day:") + start.date().toString(Qt::ISODate),
                StatusMenuBuilder::dayHeaderTitle(start.date(), today, inputs.locale)));
            listedDay = start.date();
        }
        // A calendar's link is outside input: only one safe to open gets the arrow.
        const std::optional<JoinLink> link = JoinDetector::joinURL(*event);
        // An event without a link and one whose link is not safe to open look the same in the
        // menu: a disabled row without the arrow, which still carries the event's id.
        const bool openable = link && link->safeToOpen;
        QString text = inputs.locale.toString(start.time(), QLocale::ShortFormat)
            + QStringLiteral("  ") + eventTitle(event->title, QStringLiteral("Untitled"));
        const QString id = StatusMenuBuilder::eventRowId(*event);
        if (openable)
            menu.add(Row::action(id, text + QStringLiteral("  ↗")));
        else
            menu.add(Row::disabledText(id, text));
    }
    // Counts what the limit above left out: 13 kept events give "… 3 more".
    if (kept.size() > 10)
        menu.add(Row::disabledText(QStringLiteral("moreEvents"),
                                   QStringLiteral("… %1 more").arg(kept.size() - 10)));
    return menu.rows();
}

// Returns the kept rows, remaking them first if needed. The condition has to cover every input
// that eventRows() reads: a new one that is not stored and compared here would leave stale rows in
// the menu. The result refers into `cached` and is valid until that is next replaced.
const QList<Row> &cachedEventRows(const StatusMenuInputs &inputs,
                                  std::optional<StatusMenuCache::Events> &cached)
{
    // The day is part of the key because the same events need other headers after midnight. The
    // time of day is left out: with it, the once-a-second refresh would never find a match.
    const QDate today = inputs.now.toLocalTime().date();
    // A list the caller has not replaced is shared with the kept one: no compare.
    if (!cached || cached->today != today || cached->showTomorrowInMenu != inputs.showTomorrowInMenu
        || cached->locale != inputs.locale
        || !(cached->events.isSharedWith(inputs.events) || cached->events == inputs.events))
        cached = StatusMenuCache::Events {inputs.events, today, inputs.showTomorrowInMenu,
                                          inputs.locale, eventRows(inputs, today)};
    return cached->rows;
}

QString nextEventName(const CalendarEvent &event)
{
    return StatusMenuBuilder::truncated(eventTitle(event.title, QStringLiteral("meeting")), 24);
}

// An event without a valid start shows the current time instead.
QString nextEventTime(const CalendarEvent &event, const QDateTime &now)
{
    const QDateTime start = event.startDate.isValid() ? event.startDate : now;
    return StatusMenuBuilder::shortTime(start.toLocalTime().time());
}

// The arm row keeps its id whether or not a meeting is scheduled; without one it is disabled.
void addIdleRows(StatusMenu &menu, const StatusMenuInputs &inputs)
{
    if (inputs.nextEvent) {
        // Both texts go in through one arg() call, so a "%2" inside an event title is not mistaken
        // for a place marker.
        menu.add(Row::action(StatusMenuBuilder::armRow,
                             QStringLiteral("◉ Record next meeting  (%1 %2)")
                                 .arg(nextEventTime(*inputs.nextEvent, inputs.now),
                                      nextEventName(*inputs.nextEvent)))
                     .withShortcut(Qt::CTRL | Qt::Key_R));
    } else {
        menu.add(Row::disabledText(StatusMenuBuilder::armRow,
                                   QStringLiteral("◉ Record next meeting  (none scheduled)")));
    }
    menu.add(Row::action(StatusMenuBuilder::recordNowRow, QStringLiteral("◉ Start recording now")));
}

// A title without an action becomes a disabled heading, and the full failure message is its
// tooltip. The others become clickable rows whose ids stand for the action.
void addFailureRows(StatusMenu &menu, const TranscriptionFailureContext &context)
{
    for (const RecordingFailureMenuRow &failure :
         StatusMenuBuilder::recordingFailureMenuRows(context.kind)) {
        if (!failure.action) {
            menu.add(Row::disabledText(QStringLiteral("failure"), failure.title)
                         .withToolTip(context.message));
            continue;
        }
        switch (*failure.action) {
        case RecordingFailureMenuRow::Action::retry:
            menu.add(Row::action(StatusMenuBuilder::retryRow, failure.title));
            break;
        case RecordingFailureMenuRow::Action::reveal:
            menu.add(Row::action(StatusMenuBuilder::revealFailedRow, failure.title));
            break;
        case RecordingFailureMenuRow::Action::dismiss:
            menu.add(Row::action(StatusMenuBuilder::dismissRow, failure.title));
            break;
        }
    }
}

// Adds the rows of the one state the recording is in. A state that matches no branch adds nothing.
void addRecordingRows(StatusMenu &menu, const StatusMenuInputs &inputs)
{
    const RecordingState &state = inputs.recording;
    if (state.is<RecordingState::Idle>()) {
        addIdleRows(menu, inputs);
    } else if (state.is<RecordingState::Armed>()) {
        // The next event may be gone while recording is still armed; the row then names no meeting
        // but can still cancel.
        const QString text = inputs.nextEvent
            ? QStringLiteral("● Waiting for %1 at %2 — cancel")
                  .arg(nextEventName(*inputs.nextEvent),
                       nextEventTime(*inputs.nextEvent, inputs.now))
            : QStringLiteral("● Waiting for next meeting — cancel");
        menu.add(Row::action(StatusMenuBuilder::disarmRow, text));
        menu.add(
            Row::action(StatusMenuBuilder::recordNowRow, QStringLiteral("Start recording now")));
    } else if (const auto *recording = state.as<RecordingState::Recording>()) {
        menu.add(Row::disabledText(
            QStringLiteral("recording"),
            QStringLiteral("● Recording · %1 · Mic %2")
                .arg(StatusMenuBuilder::formatElapsed(recording->startedAt, inputs.now),
                     StatusMenuBuilder::micLevelBars(inputs.micLevel))));
        // Warnings appear in this state alone and sit between the level row and the stop row. A
        // healthy source gives no text and so no row.
        if (const auto line = StatusMenuBuilder::systemAudioWarningText(inputs.systemAudio))
            menu.add(Row::disabledText(QStringLiteral("systemAudioWarning"), *line));
        if (const auto line = StatusMenuBuilder::micWarningText(inputs.microphone))
            menu.add(Row::disabledText(QStringLiteral("micWarning"), *line));
        menu.add(Row::action(StatusMenuBuilder::stopRow, QStringLiteral("Stop recording"))
                     .withShortcut(Qt::CTRL | Qt::Key_S));
    } else if (const auto *transcribing = state.as<RecordingState::Transcribing>()) {
        menu.add(Row::disabledText(
            QStringLiteral("transcribing"),
            QStringLiteral("◇ Transcribing… ")
                + StatusMenuBuilder::formatElapsed(transcribing->startedAt, inputs.now)));
    } else if (state.is<RecordingState::Finished>()) {
        menu.add(Row::action(StatusMenuBuilder::viewFinishedRow,
                             QStringLiteral("✓ Transcript ready · View")));
        menu.add(Row::action(StatusMenuBuilder::dismissRow, QStringLiteral("Dismiss")));
    } else if (const auto *failed = state.as<RecordingState::TranscriptionFailed>()) {
        addFailureRows(menu, failed->context);
    }
}

// Returns a list with a single submenu row, so that the cache can keep this section in the same
// form as the event rows.
QList<Row> recentRows(const StatusMenuInputs &inputs)
{
    QList<Row> recent;
    for (const Meeting &meeting : inputs.recentMeetings)
        recent.append(Row::action(StatusMenuBuilder::meetingRowId(meeting.id),
                                  StatusMenuBuilder::shortDateTime(meeting.startedAt, inputs.locale)
                                      + QStringLiteral(" — ")
                                      + StatusMenuBuilder::truncated(meeting.title, 40)));
    recent.append(Row::separator());
    recent.append(Row::action(StatusMenuBuilder::seeAllTranscriptsRow,
                              QStringLiteral("See all transcripts…")));
    recent.append(Row::action(StatusMenuBuilder::revealRecordingsRow,
                              QStringLiteral("Reveal in File Manager")));
    return {Row::submenu(QStringLiteral("recent"), QStringLiteral("Recent recordings"), recent)};
}

// Works like cachedEventRows(), with the meetings and the locale as the key. No day is needed,
// because the rows show full dates rather than "Today".
const QList<Row> &cachedRecentRows(const StatusMenuInputs &inputs,
                                   std::optional<StatusMenuCache::Recent> &cached)
{
    // Sharing is checked first because it costs one pointer comparison; the lists are compared
    // item by item only when they do not share their data. An empty list gives no rows at all, so
    // the submenu disappears along with its two fixed entries.
    if (!cached || cached->locale != inputs.locale
        || !(cached->meetings.isSharedWith(inputs.recentMeetings)
             || cached->meetings == inputs.recentMeetings))
        cached = StatusMenuCache::Recent {inputs.recentMeetings, inputs.locale,
                                          inputs.recentMeetings.isEmpty() ? QList<Row>()
                                                                          : recentRows(inputs)};
    return cached->rows;
}

void addRows(StatusMenu &menu, const QList<Row> &rows)
{
    for (const Row &row : rows)
        menu.add(row);
}

} // namespace

StatusMenu StatusMenuBuilder::build(const StatusMenuInputs &inputs, StatusMenuCache *cache)
{
    // Without a caller's cache the sections go into this temporary one, so both cases run the same
    // code. Its rows are copied into the menu before it goes out of scope.
    StatusMenuCache scratch;
    StatusMenuCache &kept = cache ? *cache : scratch;
    StatusMenu menu;
    if (const auto warning = syncWarningRow(inputs.health)) {
        menu.add(*warning);
        menu.addSeparator();
    }
    if (inputs.captureStartFailure) {
        // The title holds a shortened message, so the tooltip carries the whole text.
        menu.add(Row::action(captureStartFailureRow,
                             captureStartFailureMenuTitle(*inputs.captureStartFailure))
                     .withToolTip(*inputs.captureStartFailure));
        menu.addSeparator();
    }
    addRows(menu, cachedEventRows(inputs, kept.m_events));
    menu.addSeparator();
    addRecordingRows(menu, inputs);
    // After the state's rows, in every state.
    addRows(menu, cachedRecentRows(inputs, kept.m_recent));
    if (inputs.responseAssistantEnabled)
        menu.add(Row::action(triggerAssistantRow, QStringLiteral("Trigger assistant")));
    menu.add(Row::action(openTranscriptsRow, QStringLiteral("Open transcripts…")));
    menu.addSeparator();
    menu.add(Row::action(settingsRow, QStringLiteral("Settings…"))
                 .withShortcut(Qt::CTRL | Qt::Key_Comma));
    menu.add(Row::action(checkForUpdatesRow, QStringLiteral("Check for Updates…")));
    menu.add(Row::action(aboutRow, QStringLiteral("About Quenrow")));
    menu.addSeparator();
    menu.add(
        Row::action(quitRow, QStringLiteral("Quit Quenrow")).withShortcut(Qt::CTRL | Qt::Key_Q));
    return menu;
}

// Counts grapheme clusters rather than QChars, so a cut never splits an emoji or a letter from its
// accent. With max 5, "abcde" is returned whole, while "abcdef" becomes "abcd…".
QString StatusMenuBuilder::truncated(const QString &text, int max)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype keepEnd = 0; // end of the first max − 1 characters
    while (finder.toNextBoundary() != -1) {
        ++count;
        // Remembers where to cut before it is known whether a cut is needed. With max 1 this never
        // matches, keepEnd stays 0, and a longer text becomes just "…".
        if (count == max - 1)
            keepEnd = finder.position();
        // The first character beyond the limit settles it, so a long text is not walked to its
        // end.
        if (count > max)
            return text.left(keepEnd) + u'…';
    }
    return text;
}

// Only the message is limited to 64 characters; the words around it come on top of that.
QString StatusMenuBuilder::captureStartFailureMenuTitle(const QString &message)
{
    return QStringLiteral("⚠ Recording did not start — ") + truncated(message, 64)
        + QStringLiteral(" — dismiss");
}

// The first row of each kind is the heading, marked by having no action. Incomplete captures offer
// no retry. The order here is the order in the menu.
QList<RecordingFailureMenuRow>
StatusMenuBuilder::recordingFailureMenuRows(RecordingFailureKind kind)
{
    using Action = RecordingFailureMenuRow::Action;
    switch (kind) {
    case RecordingFailureKind::transcriptionRetryable:
        return {{QStringLiteral("⚠ Transcription failed — raw audio preserved"), std::nullopt},
                {QStringLiteral("Retry transcription"), Action::retry},
                {QStringLiteral("Reveal recording in File Manager"), Action::reveal},
                {QStringLiteral("Dismiss"), Action::dismiss}};
    case RecordingFailureKind::captureIncomplete:
        return {{QStringLiteral("⚠ Recording incomplete — partial audio preserved"), std::nullopt},
                {QStringLiteral("Reveal recording in File Manager"), Action::reveal},
                {QStringLiteral("Dismiss"), Action::dismiss}};
    }
    return {};
}

QString StatusMenuBuilder::formatElapsed(const QDateTime &startedAt, const QDateTime &now)
{
    // For 75 minutes and 3.9 seconds this gives 4503, which splits into 75 and 3.
    const qint64 seconds = startedAt.msecsTo(now) / 1000; // truncated toward zero
    // The remainder has the sign of the total, so abs() keeps a minus out of the seconds field:
    // −65 seconds reads "-1:05". The padding turns 3 into "03".
    return QStringLiteral("%1:%2")
        .arg(seconds / 60)
        .arg(std::abs(seconds % 60), 2, 10, QLatin1Char('0'));
}

// Converts the peak to decibels, maps −40 to 0 dB onto 0 to 1 and rounds to the nearest of eight
// cells. A peak of 0.1 is −20 dB, which maps to 0.5 and fills 4 cells; 0.5 is about −6 dB, maps to
// 0.85 and fills 7.
QString StatusMenuBuilder::micLevelBars(float peak)
{
    // A NaN peak would make the rounding below undefined: it shows as silence.
    const double level = (peak > 0) ? 20.0 * std::log10(double(peak)) : -60.0;
    const double normalised = (level + 40.0) / 40.0;
    // The upper bound is tested before rounding, so an infinite peak never reaches the conversion
    // to int. The max() lifts anything below −40 dB to zero, including the −60 used for silence.
    // `filled` thus stays within 0 to 8, which the next line needs for its two repeat counts.
    const int filled = normalised >= 1 ? 8 : int(std::lround(std::max(normalised, 0.0) * 8));
    return QString(filled, QChar(0x2588)) + QString(8 - filled, QChar(0x2581));
}

// The leading spaces indent the line under the recording row. No value means there is nothing to
// warn about.
std::optional<QString> StatusMenuBuilder::micWarningText(MicrophoneCaptureState state)
{
    switch (state) {
    case MicrophoneCaptureState::healthy:
        return std::nullopt;
    case MicrophoneCaptureState::recovering:
        return QStringLiteral("  ◌ Reconnecting microphone…");
    case MicrophoneCaptureState::fallback:
        return QStringLiteral("  ⚠ Selected microphone unavailable — using system input");
    case MicrophoneCaptureState::degraded:
        return QStringLiteral("  ⚠ Microphone capture stopped — recording continues without mic");
    }
    return std::nullopt;
}

// Unlike the microphone, system audio has a starting state, which is reported here too, so a line
// can appear before capture has gone wrong.
std::optional<QString> StatusMenuBuilder::systemAudioWarningText(SystemAudioCaptureState state)
{
    switch (state) {
    case SystemAudioCaptureState::starting:
        return QStringLiteral("  ◌ Starting system audio capture…");
    case SystemAudioCaptureState::healthy:
        return std::nullopt;
    case SystemAudioCaptureState::recovering:
        return QStringLiteral("  ◌ Reconnecting system audio capture…");
    case SystemAudioCaptureState::degraded:
        return QStringLiteral("  ⚠ System audio capture stopped — recording continues without it");
    }
    return std::nullopt;
}

// Today and tomorrow are compared as dates, so the caller must pass both in the same zone. The two
// words are fixed English; only other days follow the locale.
QString StatusMenuBuilder::dayHeaderTitle(const QDate &day, const QDate &today,
                                          const QLocale &locale)
{
    if (day == today)
        return QStringLiteral("Today");
    if (day == today.addDays(1))
        return QStringLiteral("Tomorrow");
    return locale.toString(day, QStringLiteral("dddd, MMM d"));
}

QString StatusMenuBuilder::shortTime(const QTime &time)
{
    return DateTimeText::clockTime(time);
}

QString StatusMenuBuilder::shortDateTime(const QDateTime &dateTime, const QLocale &locale)
{
    return locale.toString(dateTime.toLocalTime(), QLocale::ShortFormat);
}

// The start is part of the id, so two entries that share an identifier but begin at different
// times get different rows. Moving an event changes its id, and a click on the older row then
// finds no match.
QString StatusMenuBuilder::eventRowId(const CalendarEvent &event)
{
    return QStringLiteral("event:%1:%2")
        .arg(event.eventIdentifier)
        .arg(event.startDate.toMSecsSinceEpoch());
}

// TrayController::handle() cuts off the eight characters of "meeting:" and parses the rest as a
// QUuid, so a change to the prefix must be made in both places.
QString StatusMenuBuilder::meetingRowId(const QUuid &meetingId)
{
    return QStringLiteral("meeting:") + meetingId.toString(QUuid::WithoutBraces);
}

} // namespace quenrow
