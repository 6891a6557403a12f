#pragma once

#include <QString>
#include <QStringList>

namespace quenrow {

// The tray item's title and tooltip.
class StatusMenuTitle
{
public:
    // " " and the countdown text when the preference is on and the text is not
    // empty; otherwise empty, and only the icon shows.
    static QString text(const QString &displayString, bool showMenuBarText);
    // The title without its leading space ("Quenrow" when it is empty), then the lines.
    static QString toolTip(const QString &title, const QStringList &lines);
    // Outside text (a calendar title, an error message) on one line: tabs and line
    // breaks become spaces, so it cannot add a line or a row.
    static QString singleLine(const QString &text);
    // The text with every unpaired surrogate replaced by U+FFFD, so that it can
    // be sent as UTF-8 (D-Bus refuses a message with invalid UTF-8).
    static QString wellFormed(const QString &text);

    StatusMenuTitle() = delete;
};

} // namespace quenrow
