/*
 * Supplies the fixed wording of a settings pane and builds the captions, value labels and slider
 * limits that depend on a setting. The functions hold no changing state: callers pass the current
 * value, and for time-dependent text the current moment, and get back a finished string. Lengths
 * arrive in seconds, except the recording cap and the run lead, which are minutes. withTilde feeds
 * shortcutCaption and range feeds sliderWrite. relativeTime, which formats through ICU, feeds
 * voiceStatus here and the source states in CalendarChoices.
 */
#include "settings/BehaviorTexts.h"

#include "settings/PaneValues.h"

#include <cstdlib>
#include <memory>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

namespace quenrow {

// None of these strings pass through tr(), so they read the same in each locale; of the texts
// built below, only the output of relativeTime follows the locale.
const QString BehaviorTexts::title = QStringLiteral("Behavior");
const QString BehaviorTexts::subtitle =
    QStringLiteral("How Quenrow interacts with the rest of your computer.");

const QString BehaviorTexts::recorderSection = QStringLiteral("Meeting recorder");
const QString BehaviorTexts::linksSection = QStringLiteral("Meeting links");
const QString BehaviorTexts::lifecycleSection = QStringLiteral("Alert lifecycle");
const QString BehaviorTexts::shortcutSection = QStringLiteral("Pre-meeting Shortcut");
const QString BehaviorTexts::traySection = QStringLiteral("Tray");
const QString BehaviorTexts::doNotDisturbSection = QStringLiteral("Do Not Disturb");
const QString BehaviorTexts::updatesSection = QStringLiteral("Updates");
const QString BehaviorTexts::startupSection = QStringLiteral("Startup");
const QString BehaviorTexts::syncSection = QStringLiteral("Settings sync");

const QString BehaviorTexts::autoRecordTitle =
    QStringLiteral("Auto-record every scheduled meeting");
const QString BehaviorTexts::autoStopTitle = QStringLiteral("Auto-stop when the meeting ends");
const QString BehaviorTexts::maxRecordingTitle = QStringLiteral("Maximum recording length");
const QString BehaviorTexts::maxRecordingCaption = QStringLiteral(
    "Hard cap on any single recording, enforced by the recorder regardless of the auto-stop "
    "setting above. Runaway safety net so a broken detection path can never leave a recording "
    "running overnight.");
const QString BehaviorTexts::nudgeTitle = QStringLiteral("Nudge me during long turns");
const QString BehaviorTexts::nudgeCaption = QStringLiteral(
    "While recording, show a small floating timer once you've been talking continuously for a "
    "while. Uses on-device speaker diarization so silent pauses count as still holding the "
    "floor; only someone else taking the mic resets the timer. Requires a one-time ~470 MB "
    "model download on the next record. Only you see it \u2014 nothing leaves your computer.");
const QString BehaviorTexts::nudgeThresholdTitle = QStringLiteral("After talking for");
const QString BehaviorTexts::nudgeAutoDismissTitle = QStringLiteral("Auto-dismiss after");
const QString BehaviorTexts::nudgeRepeatTitle = QStringLiteral("Repeat every");
const QString BehaviorTexts::microphoneTitle = QStringLiteral("Microphone");
const QString BehaviorTexts::microphoneCaption = QStringLiteral(
    "Which mic captures your voice during meeting recordings. If a specifically selected mic is "
    "unavailable, Quenrow warns instead of silently recording the wrong device.");

const QString BehaviorTexts::voiceTitle = QStringLiteral("Voice enrollment");
const QString BehaviorTexts::enrollButton = QStringLiteral("Enroll voice");
const QString BehaviorTexts::reenrollButton = QStringLiteral("Re-enroll");
const QString BehaviorTexts::clearButton = QStringLiteral("Clear");

const QString BehaviorTexts::openLinksTitle = QStringLiteral("Open links in");
// systemDefaultMicrophone also builds on this string, so rewording it changes the microphone row
// too.
const QString BehaviorTexts::systemDefault = QStringLiteral("System default");
const QString BehaviorTexts::autoDismissAtStartTitle =
    QStringLiteral("Auto-dismiss when the event starts");
const QString BehaviorTexts::smartSilenceTitle =
    QStringLiteral("Auto-dismiss when I open Zoom / Teams / Webex");
const QString BehaviorTexts::smartSilenceCaption = QStringLiteral(
    "If you launch a meeting app while an alert is firing, Quenrow assumes you joined.");
const QString BehaviorTexts::quizTitle =
    QStringLiteral("Make me answer a question to dismiss or snooze");
const QString BehaviorTexts::quizCaption = QStringLiteral(
    "Forces conscious engagement so reflex muscle-memory can't sneak past the alert.");
const QString BehaviorTexts::shortcutNameTitle = QStringLiteral("Shortcut name");
const QString BehaviorTexts::runTitle = QStringLiteral("Run");
const QString BehaviorTexts::countdownTitle =
    QStringLiteral("Show next event countdown next to icon");
const QString BehaviorTexts::tomorrowTitle = QStringLiteral("Show tomorrow's events too");
// States the setting's default in words, so a change of that default needs a change here as well.
const QString BehaviorTexts::tomorrowCaption = QStringLiteral(
    "Off by default. When on, the tray menu shows both today's and tomorrow's calendar events.");
const QString BehaviorTexts::previewButton = QStringLiteral("Preview a test alert");
const QString BehaviorTexts::previewSymbol = QStringLiteral("bell.fill");
const QString BehaviorTexts::doNotDisturbTitle =
    QStringLiteral("Suppress alerts during Do Not Disturb");
const QString BehaviorTexts::doNotDisturbCaption =
    QStringLiteral("Default off, so Quenrow overrides Do Not Disturb and you don't miss meetings.");
const QString BehaviorTexts::betaTitle = QStringLiteral("Receive beta releases");
const QString BehaviorTexts::betaCaption = QStringLiteral(
    "Check the beta channel for updates instead of stable. Beta builds ship several times a "
    "week and may have rough edges. Toggle off to return to stable.");
const QString BehaviorTexts::launchAtLoginTitle = QStringLiteral("Launch at login");
// Ends in a colon and a space so that the reason for the failure can be appended directly.
const QString BehaviorTexts::launchAtLoginFailedPrefix =
    QStringLiteral("Quenrow: launch-at-login change failed: ");
const QString BehaviorTexts::sharedFolderTitle = QStringLiteral("Shared settings folder");
const QString BehaviorTexts::sharedFolderCaption = QStringLiteral(
    "Sound, lead times, work hours and rules are shared through this folder. Put it in a folder "
    "your sync tool shares. Takes effect at the next launch.");
const QString BehaviorTexts::chooseButton = QStringLiteral("Choose…");
const QString BehaviorTexts::useDefaultButton = QStringLiteral("Use default");

QString BehaviorTexts::autoRecordCaption(bool consentGiven)
{
    QString caption = QStringLiteral(
        "When a calendar event with a join link starts, Quenrow captures it automatically. "
        "Physical meetings without a join link aren't recorded.");
    // The added sentence brings its own leading space, because the base caption ends at its full
    // stop.
    if (!consentGiven)
        caption += QStringLiteral(" Starts after your first recording on this computer.");
    return caption;
}

QString BehaviorTexts::autoStopCaption(qint64 graceSeconds, qint64 silenceSeconds)
{
    // The integer divisions drop the remainder: 300 seconds reads as 5 min and 90 as 1 min.
    return QStringLiteral("Stops the recording once (a) the calendar event's end time has passed "
                          "by ")
        + QString::number(graceSeconds / 60)
        + QStringLiteral(" min OR (b) your meeting app (Zoom, Teams, etc.) quits \u2014 and either "
                         "signal is followed by ")
        + QString::number(silenceSeconds / 60)
        + QStringLiteral(" min of silence. Recordings started manually with no calendar event or "
                         "meeting app to watch aren't affected \u2014 you'll still need to hit "
                         "Stop.");
}

QString BehaviorTexts::maxRecordingLabel(qint64 minutes)
{
    // The division is done in double so that part hours survive: 90 gives "1.5 h", 60 gives "1.0
    // h" and 59 stays "59 min". One decimal means rounding, so 65 minutes (1.083 hours) reads "1.1
    // h".
    if (minutes >= 60)
        return QString::asprintf("%.1f h", double(minutes) / 60.0);
    return QString::number(minutes) + QStringLiteral(" min");
}

QString BehaviorTexts::thresholdLabel(qint64 seconds)
{
    return QString::number(seconds) + QStringLiteral(" sec");
}

QString BehaviorTexts::autoDismissLabel(qint64 seconds)
{
    // 0 is a marker for no auto-dismiss, not a length, so it is caught before thresholdLabel could
    // print "0 sec". autoDismissCaption makes the same split, and the two must agree on it.
    return seconds == 0 ? QStringLiteral("Never") : thresholdLabel(seconds);
}

QString BehaviorTexts::autoDismissCaption(qint64 seconds)
{
    return seconds == 0
        ? QStringLiteral("The nudge stays until you click \u2715 or the run naturally ends.")
        : QStringLiteral("Fades on its own after that many seconds. Click \u2715 to dismiss "
                         "sooner.");
}

QString BehaviorTexts::repeatLabel(qint64 seconds)
{
    return seconds == 0 ? QStringLiteral("Off") : thresholdLabel(seconds);
}

QString BehaviorTexts::repeatCaption(qint64 seconds)
{
    // 0 means no repeat here and in repeatLabel; without this branch the caption would promise a
    // nudge every 0 seconds.
    if (seconds == 0)
        return QStringLiteral(
            "Nudge fires once per run. Next fires only when someone else takes the mic.");
    return QStringLiteral("If you keep holding the floor, nudge again every ")
        + QString::number(seconds) + QStringLiteral(" seconds.");
}

QString BehaviorTexts::systemDefaultMicrophone(const std::optional<QString> &name)
{
    // The absence of a name selects the bare label. A known input called "USB Mic" gives "System
    // default (USB Mic)".
    if (!name)
        return systemDefault;
    return systemDefault + QStringLiteral(" (") + *name + u')';
}

const QList<qint64> &BehaviorTexts::runChoices()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers. The values are minutes, the unit runOption expects.
    static const QList<qint64> choices {1, 2, 5, 10};
    return choices;
}

QString BehaviorTexts::runOption(qint64 minutes)
{
    return QStringLiteral("%1 min before each meeting").arg(minutes);
}

QString BehaviorTexts::withTilde(const QString &path, const QString &home)
{
    // An empty home would make the prefix test below match each absolute path and turn /opt/x into
    // ~/opt/x. A home of "/" would turn the root folder itself into "~".
    if (home.isEmpty() || home == u"/")
        return path;
    if (path == home)
        return QStringLiteral("~");
    // The slash belongs to the prefix so that a sibling folder does not match: with home
    // /home/user, /home/user2/x is returned unchanged. mid cuts only the length of home, which
    // keeps the slash, so /home/user/x becomes ~/x. This relies on home having no trailing slash.
    if (path.startsWith(home + u'/'))
        return u'~' + path.mid(home.size());
    return path;
}

QString BehaviorTexts::shortcutCaption(const QString &shortcutsFolder, const QString &home)
{
    return QStringLiteral("Runs the executable of that name in ") + withTilde(shortcutsFolder, home)
        + QStringLiteral(" before each meeting. Use it to turn on Do Not Disturb, mute speakers, "
                         "open your notes, etc. Leave empty to disable.");
}

BehaviorTexts::SliderRange BehaviorTexts::range(Slider slider)
{
    // There is no default label, so a compiler can warn when a new Slider value has no range. The
    // return after the switch covers a value that matches no case.
    switch (slider) {
    case Slider::maxRecordingMinutes:
        return {5, 480, 5, true};
    case Slider::nudgeThreshold:
        return {5, 180, 5, false};
    // The range has to start at 0, since autoDismissLabel and autoDismissCaption read 0 as
    // "Never". nudgeRepeat starts at 0 for the same reason, with "Off".
    case Slider::nudgeAutoDismiss:
        return {0, 60, 1, false};
    case Slider::nudgeRepeat:
        return {0, 300, 15, false};
    }
    return {0, 0, 1, false};
}

qint64 BehaviorTexts::sliderWrite(Slider slider, double value)
{
    // The rounding uses the step from range. For nudgeRepeat, with a step of 15, a value of 52 is
    // 3.47 steps and stores 45, while 53 is 3.53 steps and stores 60.
    return range(slider).write(value);
}

QString BehaviorTexts::voiceStatus(bool didEnrollVoice, const std::optional<QDateTime> &enrolledAt,
                                   const QDateTime &now, const QLocale &locale)
{
    // The age is shown only when the flag is set and the date is both present and valid. An
    // enrolled voice without a usable date falls to the shorter text below, and a date without the
    // flag is ignored.
    if (didEnrollVoice && enrolledAt && enrolledAt->isValid())
        return QStringLiteral("Enrolled ") + relativeTime(*enrolledAt, now, locale)
            + QStringLiteral(". Transcripts will label you as \"You\" instead of \"Speaker 1/2\".");
    if (didEnrollVoice)
        return QStringLiteral("Enrolled. Transcripts will label you as \"You\".");
    return QStringLiteral("Optional. Record ~12 s of your voice so Quenrow can label you as "
                          "\"You\" in transcripts and only reset the nudge timer on real "
                          "turn-taking.");
}

namespace {

// Whole calendar months from `from` to `to` (to not before from).
qint64 wholeMonths(const QDateTime &from, const QDateTime &to)
{
    const QDate a = from.date();
    const QDate b = to.date();
    // Counts month boundaries first and corrects afterwards. From 31 January to 28 February this
    // gives 1, and the day test below takes it back to 0.
    qint64 months = qint64(b.year() - a.year()) * 12 + (b.month() - a.month());
    // The last month counts only once its day, and on that day its clock time, has been reached
    // again.
    if (b.day() < a.day() || (b.day() == a.day() && to.time() < from.time()))
        --months;
    // Holds the result at 0 when `to` reads earlier than `from` within the same month, where the
    // correction above would leave -1.
    return std::max<qint64>(months, 0);
}

icu::Locale icuLocale(const QLocale &locale)
{
    // The C locale's name is just "C", which carries no language or country for ICU to work with,
    // so US English stands in for it.
    if (locale.language() == QLocale::C)
        return icu::Locale("en_US");
    // Qt names such as de_DE have the language_COUNTRY form that ICU reads. The temporary byte
    // array lives until the end of this expression, long enough for the Locale to be built from
    // it.
    return icu::Locale(locale.name().toLatin1().constData());
}

} // namespace

// Finds the largest unit that fits the distance, truncates the count to whole units and puts the
// direction back as a sign. For a date 7500 seconds before now, the magnitude passes 3600, the
// count is 7500 / 3600 = 2, and ICU receives -2 hours.
QString BehaviorTexts::relativeTime(const QDateTime &date, const QDateTime &now,
                                    const QLocale &locale)
{
    // Negative when date lies before now. The thresholds below work on the magnitude, so past and
    // future choose their unit alike.
    const qint64 seconds = now.secsTo(date);
    const qint64 magnitude = std::llabs(seconds);
    const double sign = seconds < 0 ? -1.0 : 1.0;
    // wholeMonths needs its arguments in time order. Both are converted to local time so that
    // months are counted on the user's calendar.
    const QDateTime earlier = seconds < 0 ? date.toLocalTime() : now.toLocalTime();
    const QDateTime later = seconds < 0 ? now.toLocalTime() : date.toLocalTime();

    // These starting values are the answer for distances under a minute, which no branch below
    // changes.
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    qint64 count = magnitude;
    // Months differ in length, so from a week upwards the calendar decides before any division
    // does. From 5 March to 4 April is 30 days but no whole month, so it becomes 30 / 7 = 4 weeks.
    if (magnitude >= 7 * 86400) {
        const qint64 months = wholeMonths(earlier, later);
        if (months >= 12) {
            unit = UDAT_REL_UNIT_YEAR;
            // Whole years only: 23 months counts as 1 year.
            count = months / 12;
        } else if (months > 0) {
            unit = UDAT_REL_UNIT_MONTH;
            count = months;
        } else {
            unit = UDAT_REL_UNIT_WEEK;
            count = magnitude / (7 * 86400);
        }
    } else if (magnitude >= 86400) {
        unit = UDAT_REL_UNIT_DAY;
        count = magnitude / 86400;
    } else if (magnitude >= 3600) {
        unit = UDAT_REL_UNIT_HOUR;
        count = magnitude / 3600;
    } else if (magnitude >= 60) {
        unit = UDAT_REL_UNIT_MINUTE;
        count = magnitude / 60;
    }

    UErrorCode status = U_ZERO_ERROR;
    // The null number format lets ICU use the locale's own. No capitalization is requested because
    // callers place the result after words such as "Enrolled " or "Updated ".
    icu::RelativeDateTimeFormatter formatter(icuLocale(locale), nullptr, UDAT_STYLE_SHORT,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString text;
    // formatNumeric keeps the number even where a language has a word for it, so one day back
    // reads as a count and not as "yesterday".
    if (U_SUCCESS(status))
        formatter.formatNumeric(sign * double(count), unit, text, status);
    // Catches a failure of either the constructor or the formatting, since both report through
    // status. The fallback is the absolute local date, so callers still get a usable text.
    if (U_FAILURE(status))
        return locale.toString(date.toLocalTime(), QLocale::ShortFormat);
    // ICU and Qt both store UTF-16, which allows the cast. The length is passed because the buffer
    // need not end in a null, and QString copies the characters before text is destroyed.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

} // namespace quenrow
