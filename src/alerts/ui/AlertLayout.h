#pragma once

#include "alerts/AlertViewModel.h"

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
        actions, // the button row or the quiz prompt, with the join-failure line
        joinFailure,
        quizHeader,
        quizQuestion,
        quizField,
        quizSubmit,
        quizBack,
    };

    // Something the pointer can press, named so that it stays the same thing
    // when the layout is rebuilt (every second, and on every change).
    struct Pressable
    {
        enum class Kind { button, siblingJoin, quizSubmit, quizBack };
        Kind kind = Kind::button;
        int index = 0; // the AlertActions::Button, or the sibling row

        static Pressable button(AlertActions::Button button) { return {Kind::button, int(button)}; }
        bool operator==(const Pressable &) const = default;
    };

    struct Line
    {
        QString text;
        QPointF baseline; // the start of the line's baseline
    };

    struct Item
    {
        enum class Type { text, digits, symbol, fill, stroke };
        Type type = Type::text;
        QRectF rect;
        QColor colour;
        QFont font;
        QList<Line> lines; // text and digits
        QString symbol;
        double cornerRadius = 0; // fill and stroke
        double strokeWidth = 0; // stroke, inside the rectangle's edge
        // Set on everything a pressable button draws: a pressed one dims its
        // fill and shrinks about its centre.
        std::optional<Pressable> pressable;
    };

    struct Target
    {
        QRectF rect;
        Pressable what;
        QUrl siblingJoinURL; // when a sibling row's Join
    };

    // One element as assistive technology sees it.
    struct Accessible
    {
        QAccessible::Role role = QAccessible::StaticText;
        QString name;
        QRectF rect;
        std::optional<Pressable> pressable; // a button's press action
    };

    AlertLayout(const AlertViewModel &model, const AlertActions &actions, const QSizeF &size,
                const QFont &baseFont);

    const QList<Item> &items() const { return m_items; }
    const QList<Target> &targets() const { return m_targets; }
    const Target *target(const Pressable &what) const;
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
    Block filledButton(const Block &content, QSizeF size, const QColor &tint, double radius,
                       Pressable what, const QString &accessibleName) const;
    Block buttonRow(const AlertViewModel &model, const AlertActions &actions,
                    double maxWidth) const;
    Block quizPrompt(const AlertQuizPrompt &prompt, double cornerRadius, double maxWidth) const;
    Block actionsArea(const AlertViewModel &model, const AlertActions &actions,
                      double maxWidth) const;
    void place(const Block &block, QPointF topLeft);

    QFont m_baseFont;
    QList<Item> m_items;
    QList<Target> m_targets;
    QList<Accessible> m_accessibles;
    QHash<Part, QRectF> m_parts;
};

} // namespace quenrow
