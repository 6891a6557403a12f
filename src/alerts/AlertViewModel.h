#pragma once

#include "alerts/AlertActions.h"
#include "alerts/AlertEvent.h"
#include "alerts/AlertMetrics.h"
#include "alerts/AlertPalette.h"
#include "base/RgbaColor.h"
#include "preferences/AlertStyle.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QUrl>

#include <optional>

namespace quenrow {

enum class AlertFontWeight { regular, medium, semibold, bold };

// A size of the desktop's UI font, in device-independent pixels.
struct AlertFont
{
    double size = 0;
    AlertFontWeight weight = AlertFontWeight::regular;
    double tracking = 0; // extra space after every character
    bool monospacedDigits = false;

    bool operator==(const AlertFont &) const = default;
};

struct AlertText
{
    QString text;
    AlertFont font;
    RgbaColor colour;
    int maxLines = 0; // 0: as many as it needs; the last line shown is elided
    QString accessibleName;

    bool operator==(const AlertText &) const = default;
};

// A named symbol, drawn at the size of its font.
struct AlertSymbol
{
    QString name;
    AlertFont font;
    RgbaColor colour;

    bool operator==(const AlertSymbol &) const = default;
};

struct AlertBadge
{
    AlertSymbol icon;
    AlertText label;
    double spacing = 10;
};

struct AlertSiblingRow
{
    AlertSymbol icon;
    AlertText title;
    // Set only when the row offers Join: the link opens with one click.
    std::optional<QUrl> joinURL;
};

// The small capsule button of a sibling row.
struct AlertSiblingJoin
{
    AlertSymbol icon;
    AlertText label;
    RgbaColor fill;
    double spacing = 4;
    double horizontalPadding = 10;
    double verticalPadding = 4;
};

struct AlertSiblings
{
    AlertText header;
    QList<AlertSiblingRow> rows;
    std::optional<AlertText> overflow;
    AlertSiblingJoin join;
    double topPadding = 8;
    double spacing = 8; // header to rows
    double rowsSpacing = 6;
    double rowSpacing = 10; // inside a row
};

struct AlertButton
{
    AlertActions::Button action;
    AlertSymbol icon;
    AlertText title; // its accessible name is the button's spoken label
    RgbaColor tint;
};

// The answer field of the quiz prompt; the view puts a real text field in it.
struct AlertQuizField
{
    AlertFont font;
    RgbaColor text;
    QString placeholder;
    RgbaColor placeholderColour;
    RgbaColor fill;
    RgbaColor border; // drawn inside the edge
    double borderWidth = 1.5;
    double width = 280;
    double horizontalPadding = 18;
    double verticalPadding = 12;
    double cornerRadius = 12;
};

// What the actions area shows instead of the button row while a question is up.
struct AlertQuizPrompt
{
    AlertText header;
    AlertText question;
    double questionPadding = 24; // left and right
    double headerSpacing = 6; // header to question
    AlertQuizField field;
    AlertText submit;
    RgbaColor submitTint;
    double submitWidth = 110;
    double submitHeight = 48;
    AlertText back; // a link without background
    double spacing = 16; // between the three rows
    double rowSpacing = 10; // field to Submit
};

// The spotlight card's own look; it does not come from the palette.
struct AlertCardLook
{
    RgbaColor gradientTopLeading = RgbaColor::rgb(0.18, 0.15, 0.20);
    RgbaColor gradientBottomTrailing = RgbaColor::rgb(0.10, 0.09, 0.13);
    RgbaColor sheenTop = RgbaColor::white(0.06);
    RgbaColor sheenBottom = RgbaColor::white(0);
    RgbaColor border = RgbaColor::white(0.08);
    double borderWidth = 1;
    RgbaColor shadow = RgbaColor::black(0.55);
    double shadowRadius = 60;
    double shadowOffsetY = 28;
    RgbaColor glow; // the palette's accent at 0.25
    double glowRadius = 50;
};

// Everything the alert view shows, as plain values: texts, colours and sizes for
// one alert in one style at one moment. The view lays them out and paints them.
class AlertViewModel
{
public:
    AlertViewModel(const AlertEvent &event, AlertStyle style, bool showAttendees,
                   const QDateTime &now, const QLocale &locale = QLocale(),
                   const QTimeZone &timeZone = QTimeZone::systemTimeZone());

    AlertStyle style() const { return m_style; }
    bool isCard() const { return m_metrics.isCard; }
    const AlertPalette &palette() const { return m_palette; }
    const AlertMetrics &metrics() const { return m_metrics; }

    // Filled over the whole window, back to front.
    QList<RgbaColor> backgroundLayers() const;
    AlertCardLook card() const;

    AlertBadge badge() const;
    AlertText countdown() const;
    AlertText title() const;
    AlertText metaTime() const;
    std::optional<AlertText> location() const;
    std::optional<AlertText> attendees() const;
    std::optional<AlertSiblings> siblings() const;
    // The button row as the actions show it now; empty while a question is up.
    QList<AlertButton> buttons(const AlertActions &actions) const;
    std::optional<AlertQuizPrompt> quizPrompt(const AlertActions &actions) const;
    // The line under the row after Join could not open the link.
    std::optional<AlertText> joinFailure(const AlertActions &actions) const;
    double joinFailureSpacing() const { return m_metrics.buttonSpacing; }

    // Seconds from `now` to `start`, truncated toward zero; positive before it.
    static qint64 remainingSeconds(const QDateTime &start, const QDateTime &now);
    static QString countdownString(qint64 remaining, const AlertEvent::Kind &kind);
    static QString countdownAccessibilityLabel(qint64 remaining, const QString &title);
    static QString kindIcon(const AlertEvent::Kind &kind);
    static QString kindLabel(const AlertEvent &event);
    // A title of more than 28 user-perceived characters becomes its first 27 and
    // an ellipsis.
    static QString shortenedConflictTitle(const QString &title);
    // The first four names, then " · +N more" for the rest.
    static QString attendeeLine(const QStringList &attendees);
    static QString timeString(const QDateTime &moment, const QLocale &locale,
                              const QTimeZone &timeZone);

private:
    AlertText text(const QString &content, AlertFont font, RgbaColor colour,
                   int maxLines = 0) const;

    AlertEvent m_event;
    AlertStyle m_style;
    bool m_showAttendees;
    QDateTime m_now;
    QLocale m_locale;
    QTimeZone m_timeZone;
    AlertPalette m_palette;
    AlertMetrics m_metrics;
};

} // namespace quenrow
