#pragma once

#include <QKeyCombination>
#include <QList>
#include <QString>

#include <optional>

namespace quenrow {

// One row of the tray item's menu. Its id is chosen by whoever builds the menu
// ("event:<id>:<start>", "stop", "quit") and comes back when the row is chosen.
struct StatusMenuRow
{
    enum class Kind { action, text, separator, submenu };

    Kind kind = Kind::action;
    QString id;
    QString text;
    bool enabled = true;
    QString toolTip;
    // Shown beside the text; a tray menu has no focus to take it from.
    std::optional<QKeyCombination> shortcut;
    QList<StatusMenuRow> rows; // a submenu's rows

    static StatusMenuRow action(const QString &id, const QString &text);
    // A disabled row that only tells something.
    static StatusMenuRow disabledText(const QString &id, const QString &text);
    static StatusMenuRow separator();
    static StatusMenuRow submenu(const QString &id, const QString &text,
                                 const QList<StatusMenuRow> &rows);

    StatusMenuRow &withEnabled(bool value);
    StatusMenuRow &withToolTip(const QString &value);
    StatusMenuRow &withShortcut(QKeyCombination value);

    // Every field, submenu rows included.
    bool operator==(const StatusMenuRow &other) const;
};

// The tray item's menu as a plain value, so that building it needs no display
// and a new one can be compared with the one shown.
class StatusMenu
{
public:
    StatusMenu() = default;
    explicit StatusMenu(QList<StatusMenuRow> rows)
        : m_rows(std::move(rows))
    { }

    const QList<StatusMenuRow> &rows() const { return m_rows; }
    StatusMenu &add(StatusMenuRow row);
    StatusMenu &addSeparator();

    // The same kinds and ids in the same order, submenus included: the menu can
    // then be updated row by row instead of replaced.
    bool hasSameStructure(const StatusMenu &other) const;
    // The first row with this id, at any depth, or none.
    const StatusMenuRow *find(const QString &id) const;

    bool operator==(const StatusMenu &other) const;

private:
    QList<StatusMenuRow> m_rows;
};

} // namespace quenrow
