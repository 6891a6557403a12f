/*
 * Builds the tray menu as a tree of plain rows and compares or searches it. Structure means kinds
 * and ids only, while equality covers all fields, so two menus can differ in text and still share
 * a structure. Comparisons and searches go down into submenu rows by recursion.
 */
#include "platform/tray/StatusMenu.h"

#include <algorithm>

namespace quenrow {

namespace {

bool sameStructure(const QList<StatusMenuRow> &a, const QList<StatusMenuRow> &b)
{
    // With both ends given, lists of different lengths compare as unequal instead of being read
    // past the end. A row "stop" whose text goes from "5 min" to "4 min" still matches.
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(),
                      [](const StatusMenuRow &x, const StatusMenuRow &y) {
                          return x.kind == y.kind && x.id == y.id && sameStructure(x.rows, y.rows);
                      });
}

const StatusMenuRow *findIn(const QList<StatusMenuRow> &rows, const QString &id)
{
    for (const StatusMenuRow &row : rows) {
        // Separators are built without an id, so a search for an empty id must not return one.
        if (row.kind != StatusMenuRow::Kind::separator && row.id == id)
            return &row;
        // Inner rows come before later siblings: with "a" holding "b" and a second "b" after it,
        // the inner one is found.
        if (const StatusMenuRow *inner = findIn(row.rows, id))
            return inner;
    }
    return nullptr;
}

} // namespace

StatusMenuRow StatusMenuRow::action(const QString &id, const QString &text)
{
    StatusMenuRow row;
    row.kind = Kind::action;
    row.id = id;
    row.text = text;
    return row;
}

StatusMenuRow StatusMenuRow::disabledText(const QString &id, const QString &text)
{
    StatusMenuRow row;
    row.kind = Kind::text;
    row.id = id;
    row.text = text;
    row.enabled = false;
    return row;
}

StatusMenuRow StatusMenuRow::separator()
{
    StatusMenuRow row;
    row.kind = Kind::separator;
    return row;
}

StatusMenuRow StatusMenuRow::submenu(const QString &id, const QString &text,
                                     const QList<StatusMenuRow> &rows)
{
    StatusMenuRow row;
    row.kind = Kind::submenu;
    row.id = id;
    row.text = text;
    row.rows = rows;
    return row;
}

// Returns the row itself so that calls can be chained. On a temporary row the reference lasts only
// to the end of the statement; StatusMenu::add takes its row by value, so it can be passed there.
StatusMenuRow &StatusMenuRow::withEnabled(bool value)
{
    enabled = value;
    return *this;
}

StatusMenuRow &StatusMenuRow::withToolTip(const QString &value)
{
    toolTip = value;
    return *this;
}

StatusMenuRow &StatusMenuRow::withShortcut(QKeyCombination value)
{
    shortcut = value;
    return *this;
}

bool StatusMenuRow::operator==(const StatusMenuRow &other) const
{
    return kind == other.kind && id == other.id && text == other.text && enabled == other.enabled
        && toolTip == other.toolTip && shortcut == other.shortcut
        && std::equal(rows.cbegin(), rows.cend(), other.rows.cbegin(), other.rows.cend());
}

StatusMenu &StatusMenu::add(StatusMenuRow row)
{
    m_rows.append(std::move(row));
    return *this;
}

StatusMenu &StatusMenu::addSeparator()
{
    return add(StatusMenuRow::separator());
}

bool StatusMenu::hasSameStructure(const StatusMenu &other) const
{
    return sameStructure(m_rows, other.m_rows);
}

bool StatusMenu::operator==(const StatusMenu &other) const
{
    return std::equal(m_rows.cbegin(), m_rows.cend(), other.m_rows.cbegin(), other.m_rows.cend());
}

const StatusMenuRow *StatusMenu::find(const QString &id) const
{
    // The pointer leads into this menu's own rows: do not keep it once the menu is changed or
    // destroyed.
    return findIn(m_rows, id);
}

} // namespace quenrow
