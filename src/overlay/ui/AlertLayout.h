#pragma once

#include "overlay/AlertViewModel.h"

#include <QAccessible>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QUrl>

#include <optional>

namespace quenrow {

// Where everything of the alert view goes in a window of a given size: the
// view model's texts shaped with the desktop's font, stacked and centred as the
// two layouts say. The view paints the items in order and hit-tests the targets.
class AlertLayout
{
public:
    // The named regions, for hit-testing, accessibility and tests.
    enum class Part {
        card,
        badge,
        countdown,
        title,
        metaTime,
        location,
        attendees,
        siblings,
        actions,
    };

    struct Line
    {
        QString text;
        QPointF baseline; // the start of the line's baseline
    };

    struct Item
    {
        enum class Type { text, digits, symbol, fill };
        Type type = Type::text;
        QRectF rect;
        QColor colour;
        QFont font;
        QList<Line> lines; // text and digits
        QString symbol;
        double cornerRadius = 0; // fill
    };

    // Something the pointer can press.
    struct Target
    {
        QRectF rect;
        std::optional<AlertAction> action;
        QUrl siblingJoinURL; // when a sibling row's Join
    };

    // One element as assistive technology sees it.
    struct Accessible
    {
        QAccessible::Role role = QAccessible::StaticText;
        QString name;
        QRectF rect;
    };

    AlertLayout(const AlertViewModel &model, const QSizeF &size, const QFont &baseFont);

    const QList<Item> &items() const { return m_items; }
    const QList<Target> &targets() const { return m_targets; }
    const QList<Accessible> &accessibles() const { return m_accessibles; }
    // An empty rectangle for a part the alert does not show.
    QRectF rect(Part part) const { return m_parts.value(part); }

    static QFont fontFor(const AlertFont &font, const QFont &base);

private:
    struct Block; // a laid-out piece with its size, placed later

    Block textBlock(const AlertText &text, double maxWidth, int maxLines = -1) const;
    Block digitsBlock(const AlertText &text) const;
    Block symbolBlock(const AlertSymbol &symbol) const;
    Block row(QList<Block> children, double spacing) const;
    Block column(QList<Block> children, double spacing) const;
    Block badge(const AlertViewModel &model, double maxWidth) const;
    Block details(const AlertViewModel &model, double maxWidth) const;
    Block siblings(const AlertSiblings &siblings, double maxWidth) const;
    Block buttonRow(const AlertViewModel &model, double maxWidth) const;
    void place(const Block &block, QPointF topLeft);

    QFont m_baseFont;
    QList<Item> m_items;
    QList<Target> m_targets;
    QList<Accessible> m_accessibles;
    QHash<Part, QRectF> m_parts;
};

} // namespace quenrow
