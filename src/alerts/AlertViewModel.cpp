/*
 * Turns one alert event, a style and a fixed moment into the texts, colours and sizes that the
 * view paints. The constructor stores its inputs and looks up palette and metrics once; the
 * getters derive their parts from that snapshot, so the countdown moves on only when a new model
 * is built with a later time. The button row, the quiz prompt and the join failure also depend on
 * the actions passed in with each call. The static helpers do the wording and need no model.
 */
#include "alerts/AlertViewModel.h"

#include <QCoreApplication>
#include <QTextBoundaryFinder>

namespace quenrow {

namespace {

constexpr int maxConflictTitleLength = 28;
constexpr int shownAttendees = 4;
constexpr int shownSiblings = 4;

// Multiplies the alpha already there instead of replacing it: the glass surface, 0.4 opaque,
// becomes 0.14 with an opacity of 0.35.
RgbaColor withOpacity(RgbaColor colour, double opacity)
{
    colour.alpha *= opacity;
    return colour;
}

// Texts the translators may replace; shown as written when there is no translation.
QString localised(const char *key)
{
    // The context name is part of the lookup, so a translation filed under another context is not
    // found.
    return QCoreApplication::translate("OverlayView", key);
}

} // namespace

AlertViewModel::AlertViewModel(const AlertEvent &event, AlertStyle style, bool showAttendees,
                               const QDateTime &now, const QLocale &locale,
                               const QTimeZone &timeZone)
    : m_event(event)
    , m_style(style)
    , m_showAttendees(showAttendees)
    , m_now(now)
    , m_locale(locale)
    , m_timeZone(timeZone)
    , m_palette(AlertPalette::forStyle(style))
    , m_metrics(AlertMetrics::forStyle(style))
{ }

// The content doubles as the accessible name; callers whose spoken text differs, such as the
// countdown and the buttons, overwrite it afterwards.
AlertText AlertViewModel::text(const QString &content, AlertFont font, RgbaColor colour,
                               int maxLines) const
{
    return AlertText {content, font, colour, maxLines, content};
}

QList<RgbaColor> AlertViewModel::backgroundLayers() const
{
    switch (m_style) {
    case AlertStyle::midnight:
        // Slightly translucent, unlike the opaque black surface in this style's palette.
        return {RgbaColor::black(0.92)};
    case AlertStyle::daylight:
        return {m_palette.surface};
    case AlertStyle::glass:
        // The palette's translucent surface, then the style's tint; the view paints
        // the blurred desktop under both where it can capture the screen.
        return {m_palette.surface, withOpacity(m_palette.surface, 0.35)};
    case AlertStyle::spotlight:
        return {RgbaColor::black(0.55)};
    }
    return {};
}

AlertCardLook AlertViewModel::card() const
{
    AlertCardLook look;
    look.glow = withOpacity(m_palette.accent, 0.25);
    return look;
}

AlertBadge AlertViewModel::badge() const
{
    AlertBadge badge;
    badge.icon = {kindIcon(m_event.kind), {14, AlertFontWeight::semibold}, m_palette.accent};
    // Upper-casing comes after kindLabel has shortened a conflicting title, so that title is
    // capitalised too.
    badge.label =
        text(kindLabel(m_event).toUpper(), {13, AlertFontWeight::semibold, 2.4}, m_palette.accent);
    return badge;
}

AlertText AlertViewModel::countdown() const
{
    // One truncated value feeds both the shown and the spoken text, so the two cannot disagree
    // about the time left.
    const qint64 remaining = remainingSeconds(m_event.startDate, m_now);
    AlertText countdown =
        text(countdownString(remaining, m_event.kind),
             {m_metrics.countdownSize, AlertFontWeight::bold, 0, true}, m_palette.foreground);
    countdown.maxLines = 1;
    countdown.accessibleName = countdownAccessibilityLabel(remaining, m_event.title);
    return countdown;
}

AlertText AlertViewModel::title() const
{
    return text(m_event.title, {m_metrics.titleSize, AlertFontWeight::semibold},
                m_palette.foreground, 3);
}

AlertText AlertViewModel::metaTime() const
{
    return text(timeString(m_event.startDate, m_locale, m_timeZone),
                {m_metrics.metaTimeSize, AlertFontWeight::medium}, m_palette.foregroundSoft);
}

std::optional<AlertText> AlertViewModel::location() const
{
    // An empty location counts as a missing one, so the view never gets a blank text to lay out.
    if (!m_event.location || m_event.location->isEmpty())
        return std::nullopt;
    return text(*m_event.location, {m_metrics.locationSize, AlertFontWeight::regular},
                m_palette.foregroundFaint, 2);
}

std::optional<AlertText> AlertViewModel::attendees() const
{
    if (!m_showAttendees || m_event.attendees.isEmpty())
        return std::nullopt;
    return text(attendeeLine(m_event.attendees), {m_metrics.attendeesSize, AlertFontWeight::medium},
                m_palette.foregroundFaint, 2);
}

std::optional<AlertSiblings> AlertViewModel::siblings() const
{
    if (m_event.siblings.isEmpty())
        return std::nullopt;
    // The other fonts of this block are fractions of this size: the header is 17.16 at the
    // full-screen size of 22 and 11.7 at the card's 15.
    const double s = m_metrics.siblingsSize;
    AlertSiblings siblings;
    siblings.header = text(localised("Also starting now").toUpper(),
                           {0.78 * s, AlertFontWeight::semibold, 1.2}, m_palette.foregroundSoft);
    // mid() stops at the end of the list, so fewer than four siblings need no check of their own.
    for (const AlertEvent::Sibling &sibling : m_event.siblings.mid(0, shownSiblings)) {
        AlertSiblingRow row;
        row.icon = {
            QStringLiteral("calendar"), {0.9 * s, AlertFontWeight::medium}, m_palette.accent};
        row.title = text(sibling.title, {s, AlertFontWeight::medium}, m_palette.foreground, 1);
        if (AlertActions::offersJoin(sibling.joinURL))
            row.joinURL = sibling.joinURL;
        siblings.rows.append(row);
    }
    if (m_event.siblings.size() > shownSiblings) {
        // Six siblings give four rows and "+2 more". The number goes in after the translation
        // lookup, so a translated text must keep the %lld placeholder or the count is not shown.
        const QString more = localised("+%lld more")
                                 .replace(QStringLiteral("%lld"),
                                          QString::number(m_event.siblings.size() - shownSiblings));
        siblings.overflow =
            text(more, {0.85 * s, AlertFontWeight::medium}, m_palette.foregroundFaint, 1);
    }
    // One Join look is shared by the rows and is filled in even when none of them has a link; the
    // joinURL of a row tells whether it applies there.
    siblings.join.icon = {
        QStringLiteral("video.fill"), {0.75 * s, AlertFontWeight::regular}, m_palette.surface};
    siblings.join.label =
        text(localised("Join"), {0.8 * s, AlertFontWeight::semibold}, m_palette.surface, 1);
    siblings.join.fill = m_palette.accent;
    return siblings;
}

QList<AlertButton> AlertViewModel::buttons(const AlertActions &actions) const
{
    using Button = AlertActions::Button;
    const AlertFont font {m_metrics.buttonFontSize, AlertFontWeight::semibold};
    QList<AlertButton> buttons;
    // Which buttons appear, and in what order, is up to the actions; this loop only chooses their
    // colours and fonts.
    for (const Button action : actions.buttons()) {
        RgbaColor tint = m_palette.secondary;
        RgbaColor foreground = m_palette.foreground;
        if (action == Button::join) {
            tint = m_palette.accent;
            foreground = m_palette.surface;
        } else if (action == Button::dismiss) {
            // White on the danger fill in every style, the light one included.
            tint = m_palette.danger;
            foreground = RgbaColor::white();
        }
        AlertButton button {action,
                            {actions.currentIcon(action), font, foreground},
                            text(actions.currentTitle(action), font, foreground, 1),
                            tint};
        // The spoken label depends on the action alone, not on its current title, so it replaces
        // the copy that text() made.
        button.title.accessibleName = AlertActions::accessibleName(action);
        buttons.append(button);
    }
    return buttons;
}

std::optional<AlertQuizPrompt> AlertViewModel::quizPrompt(const AlertActions &actions) const
{
    // The question is dereferenced further down, which relies on this check.
    if (!actions.quiz())
        return std::nullopt;
    AlertQuizPrompt prompt;
    prompt.header =
        text(actions.quizHeader(), {13, AlertFontWeight::semibold, 1.6}, m_palette.accent, 1);
    // No line limit is passed, so a long question wraps instead of being elided.
    prompt.question =
        text(actions.quiz()->question, {m_metrics.isCard ? 24.0 : 32.0, AlertFontWeight::semibold},
             m_palette.foreground);
    prompt.field.font = {22, AlertFontWeight::medium};
    prompt.field.text = m_palette.foreground;
    prompt.field.placeholder = QStringLiteral("Answer");
    prompt.field.placeholderColour = m_palette.foregroundFaint;
    prompt.field.fill = m_palette.secondary;
    // The border is what marks a wrong answer in the field; otherwise it is the same faint white
    // in every style.
    prompt.field.border = actions.quizWasWrong() ? m_palette.danger : RgbaColor::white(0.1);
    prompt.submit =
        text(QStringLiteral("Submit"), {16, AlertFontWeight::semibold}, m_palette.surface, 1);
    prompt.submitTint = m_palette.accent;
    prompt.back =
        text(actions.quizBackTitle(), {12, AlertFontWeight::regular}, m_palette.foregroundFaint, 1);
    return prompt;
}

std::optional<AlertText> AlertViewModel::joinFailure(const AlertActions &actions) const
{
    // The failure line belongs under the button row, which a question replaces, so a recorded
    // failure is held back while a question is up.
    if (!actions.joinFailure() || actions.quiz())
        return std::nullopt;
    return text(*actions.joinFailure(), {m_metrics.isCard ? 14.0 : 18.0, AlertFontWeight::medium},
                m_palette.foreground, 2);
}

// A start 90,700 ms ahead gives 90, and one 1,500 ms past gives -1. The result turns negative only
// one full second after the start.
qint64 AlertViewModel::remainingSeconds(const QDateTime &start, const QDateTime &now)
{
    // Integer division truncates toward zero: half a second after the start is 0.
    return now.msecsTo(start) / 1000;
}

// Exactly one minute still reads as seconds: 61 gives "1:01", 60 gives "60s" and 0 gives "0s".
// Minutes are not split into hours, so 3,725 gives "62:05".
QString AlertViewModel::countdownString(qint64 remaining, const AlertEvent::Kind &kind)
{
    if (remaining > 60)
        return QStringLiteral("%1:%2")
            .arg(remaining / 60)
            .arg(remaining % 60, 2, 10, QLatin1Char('0'));
    if (remaining >= 0)
        return QString::number(remaining) + QLatin1Char('s');
    // Any negative value ends up here; a wrap-up reads "Now" like a meeting once its end has
    // passed.
    return kind.type() == AlertEvent::Kind::Type::reminder ? QStringLiteral("Due")
                                                           : QStringLiteral("Now");
}

QString AlertViewModel::countdownAccessibilityLabel(qint64 remaining, const QString &title)
{
    // The thresholds must match those of countdownString, or the spoken and the shown countdown
    // change form at different moments. Substituting the title last keeps a "%2" inside it from
    // being taken for a placeholder.
    if (remaining > 60)
        return QStringLiteral("%1 minutes %2 seconds until %3")
            .arg(remaining / 60)
            .arg(remaining % 60)
            .arg(title);
    if (remaining >= 0)
        return QStringLiteral("%1 seconds until %2").arg(remaining).arg(title);
    return title + QStringLiteral(" starting now");
}

QString AlertViewModel::kindIcon(const AlertEvent::Kind &kind)
{
    switch (kind.type()) {
    case AlertEvent::Kind::Type::calendarEvent:
        return QStringLiteral("calendar");
    case AlertEvent::Kind::Type::reminder:
        return QStringLiteral("checkmark.circle");
    case AlertEvent::Kind::Type::wrapUp:
        return QStringLiteral("hourglass");
    }
    return QStringLiteral("calendar");
}

// A conflict outranks the kind: a reminder or wrap-up with a conflict title shows the conflict,
// not its own label. An empty conflict title counts as none.
QString AlertViewModel::kindLabel(const AlertEvent &event)
{
    if (event.conflictTitle && !event.conflictTitle->isEmpty())
        return QStringLiteral("Conflicts with ") + shortenedConflictTitle(*event.conflictTitle);
    switch (event.kind.type()) {
    case AlertEvent::Kind::Type::calendarEvent:
        return QStringLiteral("Upcoming meeting");
    case AlertEvent::Kind::Type::reminder:
        return QStringLiteral("Reminder due");
    case AlertEvent::Kind::Type::wrapUp:
        return QString::number(event.kind.minutesLeft()) + QStringLiteral(" min left");
    }
    return {};
}

// Walks the whole title once, noting where its 27th character ends, and decides afterwards whether
// to cut. A title of 28 characters comes back unchanged; one of 29 becomes 27 and the ellipsis, 28
// in all.
QString AlertViewModel::shortenedConflictTitle(const QString &title)
{
    // Count user-perceived characters, so an emoji or an accented letter built
    // from several code points is one character and is never split.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, title);
    int count = 0;
    qsizetype cutAt = 0;
    // Each step moves to the end of the next character, so the count is of characters passed; an
    // empty title yields none and is returned as it is.
    while (graphemes.toNextBoundary() != -1) {
        ++count;
        // The position is an offset in UTF-16 units, the same unit that left() cuts by, and not a
        // character count.
        if (count == maxConflictTitleLength - 1)
            cutAt = graphemes.position();
    }
    if (count <= maxConflictTitleLength)
        return title;
    return title.left(cutAt) + QChar(0x2026);
}

// Exactly four names get no suffix; six give "A, B, C, D · +2 more".
QString AlertViewModel::attendeeLine(const QStringList &attendees)
{
    QString line = attendees.mid(0, shownAttendees).join(QStringLiteral(", "));
    if (attendees.size() > shownAttendees)
        line += QStringLiteral(" \u00B7 +%1 more").arg(attendees.size() - shownAttendees);
    return line;
}

QString AlertViewModel::timeString(const QDateTime &moment, const QLocale &locale,
                                   const QTimeZone &timeZone)
{
    // The plain C locale's short format carries seconds; hours and minutes are meant.
    const QString format = locale.language() == QLocale::C
        ? QStringLiteral("HH:mm")
        : locale.timeFormat(QLocale::ShortFormat);
    // The zone conversion must come before the date is dropped, as it can change the hour. Only
    // the time of day is left, so a moment on another day looks the same as one today.
    return locale.toString(moment.toTimeZone(timeZone).time(), format);
}

} // namespace quenrow
