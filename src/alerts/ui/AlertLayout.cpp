/*
 * Turns an alert's view model into flat lists of drawing items, press targets, accessible elements
 * and named rectangles for one window size. The constructor drives everything: builder methods
 * return Blocks laid out from their own top-left corner, row() and column() nest them by shifting
 * each child into its parent's coordinates, and place() finally moves the outermost blocks into
 * window coordinates and adds them to the member lists. Items keep the order in which they were
 * appended, and that is the painting order, so a background has to be appended before whatever
 * lies on it.
 */
#include "alerts/ui/AlertLayout.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace quenrow {

namespace {

QColor toColor(const RgbaColor &colour)
{
    return QColor::fromRgbF(float(colour.red), float(colour.green), float(colour.blue),
                            float(colour.alpha));
}

// A value outside the four cases falls out of the switch and gets the normal weight.
QFont::Weight weightOf(AlertFontWeight weight)
{
    switch (weight) {
    case AlertFontWeight::regular:
        return QFont::Normal;
    case AlertFontWeight::medium:
        return QFont::Medium;
    case AlertFontWeight::semibold:
        return QFont::DemiBold;
    case AlertFontWeight::bold:
        return QFont::Bold;
    }
    return QFont::Normal;
}

// Works on its own copy of the text. Leading spaces stay, and a text of nothing but spaces becomes
// empty.
QString withoutTrailingSpace(QString text)
{
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

} // namespace

// A laid-out piece in its own coordinates, with the origin at its top-left corner. The size is set
// by whoever builds the block and is what row(), column() and the centring go by; it is not
// derived from the items.
struct AlertLayout::Block
{
    QSizeF size;
    QList<Item> items;
    QList<Target> targets;
    QList<Accessible> accessibles;
    QHash<Part, QRectF> parts;

    // Baselines are stored as points of their own and not relative to the item's rectangle, so
    // both have to move, or the text would stay behind while its frame shifts. A new member that
    // holds a position must be moved here too.
    void translate(QPointF by)
    {
        for (Item &item : items) {
            item.rect.translate(by);
            for (Line &line : item.lines)
                line.baseline += by;
        }
        for (Target &target : targets)
            target.rect.translate(by);
        for (Accessible &accessible : accessibles)
            accessible.rect.translate(by);
        for (QRectF &rect : parts)
            rect.translate(by);
    }

    // Takes the child by value, so the caller's block keeps its coordinates unless it was moved
    // in. The parent's size does not grow. A part that both blocks name ends up with the child's
    // rectangle.
    void append(Block child, QPointF at)
    {
        child.translate(at);
        items += child.items;
        targets += child.targets;
        accessibles += child.accessibles;
        for (auto it = child.parts.cbegin(); it != child.parts.cend(); ++it)
            parts.insert(it.key(), it.value());
    }

    // Depends on size, so it must be read after the size is set. The rectangle starts at the
    // origin and is right for a part or target only while the block has not been translated.
    QRectF bounds() const { return QRectF(QPointF(0, 0), size); }
};

// Without a card, the blocks are spread over the full height and placed one by one. With a card,
// they are first stacked into a single column whose height decides the card's height, and the card
// is then centred in the window.
AlertLayout::AlertLayout(const AlertViewModel &model, const AlertActions &actions,
                         const QSizeF &size, const QFont &baseFont)
    : m_baseFont(baseFont)
{
    const AlertMetrics &metrics = model.metrics();
    const double width = size.width();

    if (!metrics.isCard) {
        // Texts keep the card's side padding from the screen's edges, so a long
        // title cut at its line limit does not run into them.
        const double textWidth = std::max(0.0, width - 2 * metrics.cardHorizontalPadding);
        Block badgeBlock = badge(model, textWidth);
        Block countdownBlock = digitsBlock(model.countdown());
        countdownBlock.parts.insert(Part::countdown, countdownBlock.bounds());
        Block detailsBlock = details(model, textWidth);
        Block actionsBlock = actionsArea(model, actions, textWidth);
        // The five gaps are those above and below the badge, below the countdown, below the
        // details, and above the actions. With a height of 1000 and 600 fixed, each spacer gets
        // 200. When the fixed part is taller than the window the spacers are 0 and the stack runs
        // past the bottom edge.
        const double fixed = badgeBlock.size.height() + countdownBlock.size.height()
            + detailsBlock.size.height() + actionsBlock.size.height() + metrics.actionsBottomPadding
            + 5 * metrics.stackSpacing;
        // The two spacers share the free height equally.
        const double spacer = std::max(0.0, (size.height() - fixed) / 2);
        const auto centred = [width](const Block &block) {
            return (width - block.size.width()) / 2;
        };

        double y = spacer + metrics.stackSpacing;
        place(badgeBlock, {centred(badgeBlock), y});
        y += badgeBlock.size.height() + metrics.stackSpacing;
        place(countdownBlock, {centred(countdownBlock), y});
        y += countdownBlock.size.height() + metrics.stackSpacing;
        place(detailsBlock, {centred(detailsBlock), y});
        // Two stack gaps with the second spacer between them. Together with the starting y this
        // uses up both spacers and all five gaps, which leaves exactly the bottom padding under
        // the actions when the free height is not negative.
        y += detailsBlock.size.height() + metrics.stackSpacing + spacer + metrics.stackSpacing;
        place(actionsBlock, {centred(actionsBlock), y});
        return;
    }

    const double cardWidth = metrics.cardWidth(width);
    const double innerWidth = std::max(0.0, cardWidth - 2 * metrics.cardHorizontalPadding);
    Block actionsBlock = actionsArea(model, actions, innerWidth);
    // The extra space above the actions is a block of its own around them, so the column counts it
    // in its height while Part::actions still covers the actions alone.
    Block paddedActions;
    paddedActions.size =
        QSizeF(actionsBlock.size.width(), actionsBlock.size.height() + metrics.actionsTopPadding);
    paddedActions.append(actionsBlock, {0, metrics.actionsTopPadding});
    Block countdownBlock = digitsBlock(model.countdown());
    countdownBlock.parts.insert(Part::countdown, countdownBlock.bounds());
    Block content = column(
        {badge(model, innerWidth), countdownBlock, details(model, innerWidth), paddedActions},
        metrics.stackSpacing);

    // The height follows the content and has no upper limit. A card taller than the window gets a
    // negative top and sticks out equally above and below.
    const QSizeF cardSize(cardWidth, content.size.height() + 2 * metrics.cardVerticalPadding);
    const QRectF card(
        QPointF((width - cardSize.width()) / 2, (size.height() - cardSize.height()) / 2), cardSize);
    // Only the rectangle is recorded here and no item is added for the card. In the other
    // arrangement this part is missing, so rect() returns an empty rectangle for it.
    m_parts.insert(Part::card, card);
    // The content can be narrower than the inner width, and the last term of x centres it. With a
    // card 500 wide, padding 40 and content 300, the inner width is 420 and x is 40 + 60 = 100
    // from the card's left, the same as (500 - 300) / 2.
    place(content,
          {card.left() + metrics.cardHorizontalPadding + (innerWidth - content.size.width()) / 2,
           card.top() + metrics.cardVerticalPadding});
}

QFont AlertLayout::fontFor(const AlertFont &font, const QFont &base)
{
    QFont result(base);
    // setPixelSize() takes a whole number above zero, so 13.5 becomes 14 and anything that rounds
    // below 1 becomes 1. The family and everything else not set here come from the base font.
    result.setPixelSize(std::max(1, int(std::lround(font.size))));
    result.setWeight(weightOf(font.weight));
    if (font.tracking != 0)
        result.setLetterSpacing(QFont::AbsoluteSpacing, font.tracking);
    return result;
}

// Breaks a text into at most maxLines centred lines and returns a block as wide as its widest
// line, not as wide as maxWidth. A negative maxLines means the text's own limit, and 0 means no
// limit. Adds one accessible element for the whole text, which callers that build a button drop or
// turn into the button's own.
AlertLayout::Block AlertLayout::textBlock(const AlertText &text, double maxWidth,
                                          int maxLines) const
{
    if (maxLines < 0)
        maxLines = text.maxLines;
    const QFont font = fontFor(text.font, m_baseFont);
    const QFontMetricsF metrics(font);
    // Callers subtract icons and paddings from their width and can arrive at zero or less, so
    // wrapping and eliding get at least one pixel.
    const double wrapWidth = std::max(1.0, maxWidth);

    QTextLayout layout(text.text, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<QString> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A line has no text until it is given a width, so this must come before its length is
        // read.
        line.setLineWidth(wrapWidth);
        // With a limit of 2, the first line wraps normally and the second createLine() finds one
        // line stored, so everything from that point on is elided into line two. With a limit of 1
        // the whole text is elided at once. A rest that fits is left uncut.
        if (maxLines > 0 && lines.size() == maxLines - 1) {
            // The last line allowed takes the rest of the text, cut with an ellipsis.
            QString rest = text.text.mid(line.textStart());
            rest.replace(u'\n', u' ');
            lines << metrics.elidedText(withoutTrailingSpace(rest), Qt::ElideRight, wrapWidth);
            break;
        }
        lines << text.text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    // Keeps at least one line, so that the block has a line's height and the item has an entry.
    if (lines.isEmpty())
        lines << QString();

    Item item;
    item.type = Item::Type::text;
    item.colour = toColor(text.colour);
    item.font = font;
    double blockWidth = 0;
    QList<double> widths;
    for (const QString &line : lines) {
        // Measured without the space left at a wrap point, which would otherwise push the line to
        // the left of the centre.
        widths << metrics.horizontalAdvance(withoutTrailingSpace(line));
        blockWidth = std::max(blockWidth, widths.back());
    }
    blockWidth = std::min(blockWidth, wrapWidth);
    // In a block 100 wide, a line of 60 starts at x = 20. The baseline of line i lies i line
    // spacings below the first, which is one ascent from the top.
    for (int i = 0; i < lines.size(); ++i)
        item.lines.append(
            {withoutTrailingSpace(lines[i]),
             QPointF((blockWidth - widths[i]) / 2, metrics.ascent() + i * metrics.lineSpacing())});

    Block block;
    block.size = QSizeF(blockWidth, lines.size() * metrics.lineSpacing());
    item.rect = block.bounds();
    block.items << item;
    block.accessibles.append({QAccessible::StaticText, text.accessibleName, block.bounds(), {}});
    return block;
}

AlertLayout::Block AlertLayout::digitsBlock(const AlertText &text) const
{
    // The width is large enough that a countdown is not wrapped or cut.
    if (!text.font.monospacedDigits)
        return textBlock(text, 1e6, 1);
    const QFont font = fontFor(text.font, m_baseFont);
    const QFontMetricsF metrics(font);
    // Every digit takes the widest digit's cell, so the countdown does not jitter.
    double cell = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        cell = std::max(cell, metrics.horizontalAdvance(QChar(digit)));

    Item item;
    item.type = Item::Type::digits;
    item.colour = toColor(text.colour);
    item.font = font;
    double x = 0;
    // Each character becomes a line entry of its own, with its own baseline point. With a cell of
    // 20, a "1" of width 12 is drawn 4 pixels in and the next character starts at 20. Characters
    // that are not digits, such as a colon, keep their natural width.
    for (const QChar character : text.text) {
        const double advance = metrics.horizontalAdvance(character);
        const double width = character.isDigit() ? cell : advance;
        item.lines.append(
            {QString(character), QPointF(x + (width - advance) / 2, metrics.ascent())});
        x += width;
    }
    Block block;
    block.size = QSizeF(x, metrics.lineSpacing());
    item.rect = block.bounds();
    block.items << item;
    block.accessibles.append({QAccessible::StaticText, text.accessibleName, block.bounds(), {}});
    return block;
}

// A square with the symbol's font size as its side. No accessible element is added, so assistive
// technology gets just the text or button that goes with the symbol.
AlertLayout::Block AlertLayout::symbolBlock(const AlertSymbol &symbol) const
{
    Block block;
    block.size = QSizeF(symbol.font.size, symbol.font.size);
    Item item;
    item.type = Item::Type::symbol;
    item.rect = block.bounds();
    item.colour = toColor(symbol.colour);
    item.symbol = symbol.name;
    block.items << item;
    return block;
}

// Places the children from left to right, each centred on the height of the tallest. The row does
// not wrap or shrink, so callers must size the children to fit beforehand.
AlertLayout::Block AlertLayout::row(QList<Block> children, double spacing) const
{
    Block block;
    double width = 0;
    double height = 0;
    for (const Block &child : children) {
        width += child.size.width();
        height = std::max(height, child.size.height());
    }
    // One gap fewer than there are children. The lower bound keeps an empty row at width 0 and not
    // at minus one gap.
    width += spacing * std::max<qsizetype>(0, children.size() - 1);
    block.size = QSizeF(width, height);
    double x = 0;
    for (Block &child : children) {
        // Read before the child is moved into append(), since x still needs its width afterwards.
        const QSizeF childSize = child.size;
        block.append(std::move(child), {x, (height - childSize.height()) / 2});
        x += childSize.width() + spacing;
    }
    return block;
}

// The counterpart of row(): children go from top to bottom, each centred on the widest. Children
// 100 and 60 wide start at x = 0 and x = 20.
AlertLayout::Block AlertLayout::column(QList<Block> children, double spacing) const
{
    Block block;
    double width = 0;
    double height = 0;
    for (const Block &child : children) {
        width = std::max(width, child.size.width());
        height += child.size.height();
    }
    height += spacing * std::max<qsizetype>(0, children.size() - 1);
    block.size = QSizeF(width, height);
    double y = 0;
    for (Block &child : children) {
        const QSizeF childSize = child.size;
        block.append(std::move(child), {(width - childSize.width()) / 2, y});
        y += childSize.height() + spacing;
    }
    return block;
}

AlertLayout::Block AlertLayout::badge(const AlertViewModel &model, double maxWidth) const
{
    const AlertBadge badge = model.badge();
    Block icon = symbolBlock(badge.icon);
    // The icon and the gap come off first, so that icon and label together stay within maxWidth
    // when the label is cut.
    Block label =
        textBlock(badge.label, maxWidth - icon.size.width() - badge.spacing, /*maxLines*/ 1);
    Block block = row({icon, label}, badge.spacing);
    block.parts.insert(Part::badge, block.bounds());
    return block;
}

AlertLayout::Block AlertLayout::details(const AlertViewModel &model, double maxWidth) const
{
    // Names a block while it is still at its own origin. The nesting that follows carries the
    // rectangle along to its final place.
    const auto part = [](Block block, Part name) {
        block.parts.insert(name, block.bounds());
        return block;
    };
    QList<Block> children {part(textBlock(model.title(), maxWidth), Part::title),
                           part(textBlock(model.metaTime(), maxWidth), Part::metaTime)};
    // An absent text adds no child at all, so it leaves no double gap in the column and rect() is
    // empty for its part.
    if (const auto location = model.location())
        children << part(textBlock(*location, maxWidth), Part::location);
    if (const auto attendees = model.attendees())
        children << part(textBlock(*attendees, maxWidth), Part::attendees);
    if (const auto list = model.siblings())
        children << part(siblings(*list, maxWidth), Part::siblings);
    return column(children, model.metrics().detailsSpacing);
}

AlertLayout::Block AlertLayout::siblings(const AlertSiblings &siblings, double maxWidth) const
{
    // The capsule Join of a row: icon and label on an accent capsule.
    const auto joinButton = [&](const QUrl &url, int position) {
        // The row's position identifies the button across rebuilds, so a press refers to whichever
        // sibling holds that position in the current layout.
        const Pressable what {Pressable::Kind::siblingJoin, position};
        Block content = row({symbolBlock(siblings.join.icon), textBlock(siblings.join.label, 1e6)},
                            siblings.join.spacing);
        Block capsule;
        capsule.size = content.size
            + QSizeF(2 * siblings.join.horizontalPadding, 2 * siblings.join.verticalPadding);
        Item fill;
        fill.type = Item::Type::fill;
        fill.rect = capsule.bounds();
        fill.colour = toColor(siblings.join.fill);
        // Half the height as the radius makes the ends full half circles.
        fill.cornerRadius = capsule.size.height() / 2;
        capsule.items << fill;
        // The label's own element would be announced in addition to the button, so it is dropped
        // and a single button element takes its place below.
        content.accessibles.clear();
        capsule.append(content, {siblings.join.horizontalPadding, siblings.join.verticalPadding});
        // Marked after the content is appended, so that fill, icon and label all react to a press
        // together.
        for (Item &item : capsule.items)
            item.pressable = what;
        capsule.targets.append({capsule.bounds(), what, url});
        capsule.accessibles.append(
            {QAccessible::Button, siblings.join.label.accessibleName, capsule.bounds(), what});
        return capsule;
    };

    QList<Block> rows;
    for (int position = 0; position < siblings.rows.size(); ++position) {
        const AlertSiblingRow &sibling = siblings.rows[position];
        Block icon = symbolBlock(sibling.icon);
        // Built before the title because the title gets what the button leaves over. With maxWidth
        // 400, icon 16, gap 8 and a button of 60, that is 400 - 16 - 8 - (60 + 8) = 308, or 376
        // without a button.
        std::optional<Block> join;
        if (sibling.joinURL)
            join = joinButton(*sibling.joinURL, position);
        const double titleWidth = maxWidth - icon.size.width() - siblings.rowSpacing
            - (join ? join->size.width() + siblings.rowSpacing : 0);
        QList<Block> parts {icon, textBlock(sibling.title, titleWidth, 1)};
        if (join)
            parts << *join;
        rows << row(parts, siblings.rowSpacing);
    }
    if (siblings.overflow)
        rows << textBlock(*siblings.overflow, maxWidth, 1);

    Block list =
        column({textBlock(siblings.header, maxWidth, 1), column(rows, siblings.rowsSpacing)},
               siblings.spacing);
    // The padding belongs to the returned block, so Part::siblings, which details() sets from its
    // bounds, includes the space above the header.
    Block padded;
    padded.size = list.size + QSizeF(0, siblings.topPadding);
    padded.append(list, {0, siblings.topPadding});
    return padded;
}

// Builds a button with its content centred on a filled rectangle. The width is taken as given,
// while the height is a minimum that grows with taller content. Fill and content share one
// pressable, the whole rectangle is the press target, and one button element replaces the
// content's accessible texts.
AlertLayout::Block AlertLayout::filledButton(const Block &content, QSizeF size, const QColor &tint,
                                             double radius, Pressable what,
                                             const QString &accessibleName) const
{
    Block block;
    block.size = QSizeF(size.width(), std::max(size.height(), content.size.height()));
    Item fill;
    fill.type = Item::Type::fill;
    fill.rect = block.bounds();
    fill.colour = tint;
    fill.cornerRadius = radius;
    block.items << fill;
    Block label = content;
    label.accessibles.clear();
    block.append(label,
                 {(block.size.width() - label.size.width()) / 2,
                  (block.size.height() - label.size.height()) / 2});
    for (Item &item : block.items)
        item.pressable = what;
    block.targets.append({block.bounds(), what, {}});
    block.accessibles.append({QAccessible::Button, accessibleName, block.bounds(), what});
    return block;
}

AlertLayout::Block AlertLayout::buttonRow(const AlertViewModel &model, const AlertActions &actions,
                                          double maxWidth) const
{
    const AlertMetrics &metrics = model.metrics();
    const QList<AlertButton> buttons = model.buttons(actions);
    const qsizetype count = buttons.size();
    // Each button takes an equal share of the width, within its bounds.
    const double share = (maxWidth - metrics.buttonSpacing * (count - 1)) / double(count);
    // With maxWidth 620, a gap of 10 and three buttons, the share is (620 - 20) / 3 = 200. If the
    // share is below the minimum, the minimum wins and the row becomes wider than maxWidth. The
    // minimum must not exceed the maximum, as std::clamp requires.
    const double buttonWidth = std::clamp(share, metrics.buttonMinWidth, metrics.buttonMaxWidth);

    QList<Block> blocks;
    for (const AlertButton &button : buttons) {
        Block icon = symbolBlock(button.icon);
        Block title = textBlock(button.title,
                                buttonWidth - icon.size.width() - metrics.buttonContentSpacing, 1);
        blocks << filledButton(row({icon, title}, metrics.buttonContentSpacing),
                               QSizeF(buttonWidth, metrics.buttonMinHeight), toColor(button.tint),
                               metrics.buttonCornerRadius, Pressable::button(button.action),
                               button.title.accessibleName);
    }
    return row(blocks, metrics.buttonSpacing);
}

// Stacks the header with the question, the answer field beside the submit button, and the back
// link. Each part is named before it is nested, so that its rectangle ends up in window
// coordinates.
AlertLayout::Block AlertLayout::quizPrompt(const AlertQuizPrompt &prompt, double cornerRadius,
                                           double maxWidth) const
{
    const auto part = [](Block block, Part name) {
        block.parts.insert(name, block.bounds());
        return block;
    };

    Block question = textBlock(prompt.question, maxWidth - 2 * prompt.questionPadding);
    Block paddedQuestion;
    paddedQuestion.size = question.size + QSizeF(2 * prompt.questionPadding, 0);
    // The part is set on the question itself, so its rectangle leaves out the side padding.
    paddedQuestion.append(part(question, Part::quizQuestion), {prompt.questionPadding, 0});
    Block heading =
        column({part(textBlock(prompt.header, maxWidth, 1), Part::quizHeader), paddedQuestion},
               prompt.headerSpacing);

    // The field's frame; the view puts the text field itself inside the padding.
    const QFontMetricsF fieldMetrics(fontFor(prompt.field.font, m_baseFont));
    Block field;
    // The height comes from the field's own font: a font height of 20 with a padding of 8 gives
    // 36.
    field.size =
        QSizeF(prompt.field.width, fieldMetrics.height() + 2 * prompt.field.verticalPadding);
    Item fill;
    fill.type = Item::Type::fill;
    fill.rect = field.bounds();
    fill.colour = toColor(prompt.field.fill);
    fill.cornerRadius = prompt.field.cornerRadius;
    Item border = fill;
    border.type = Item::Type::stroke;
    border.colour = toColor(prompt.field.border);
    border.strokeWidth = prompt.field.borderWidth;
    // The border shares the fill's rectangle and follows it so that it is painted on top. The
    // frame adds no target and no accessible element.
    field.items << fill << border;
    field.parts.insert(Part::quizField, field.bounds());

    Block submit =
        filledButton(textBlock(prompt.submit, prompt.submitWidth, 1),
                     QSizeF(prompt.submitWidth, prompt.submitHeight), toColor(prompt.submitTint),
                     cornerRadius, {Pressable::Kind::quizSubmit, 0}, prompt.submit.accessibleName);
    submit.parts.insert(Part::quizSubmit, submit.bounds());

    Block back = textBlock(prompt.back, maxWidth, 1);
    const Pressable backLink {Pressable::Kind::quizBack, 0};
    // textBlock() adds exactly one element, so first() is valid. It keeps the text's accessible
    // name and becomes a button in place.
    back.accessibles.first().role = QAccessible::Button;
    back.accessibles.first().pressable = backLink;
    for (Item &item : back.items)
        item.pressable = backLink;
    // Only the text's own rectangle can be pressed, with no margin around it.
    back.targets.append({back.bounds(), backLink, {}});
    back.parts.insert(Part::quizBack, back.bounds());

    return column({heading, row({field, submit}, prompt.rowSpacing), back}, prompt.spacing);
}

// A quiz prompt replaces the button row entirely, and the join failure is looked at only when
// there is no prompt.
AlertLayout::Block AlertLayout::actionsArea(const AlertViewModel &model,
                                            const AlertActions &actions, double maxWidth) const
{
    Block area;
    if (const auto prompt = model.quizPrompt(actions)) {
        area = quizPrompt(*prompt, model.metrics().buttonCornerRadius, maxWidth);
    } else {
        area = buttonRow(model, actions, maxWidth);
        if (const auto failure = model.joinFailure(actions)) {
            Block line = textBlock(*failure, maxWidth);
            line.parts.insert(Part::joinFailure, line.bounds());
            area = column({area, line}, model.joinFailureSpacing());
        }
    }
    // Set last, on the outermost block, so that it also covers a failure line added above.
    area.parts.insert(Part::actions, area.bounds());
    return area;
}

// Finds the target again by kind and index, so a caller can keep a Pressable across rebuilds. The
// result is null when the current layout has no such target; otherwise it points into this
// layout's list and must not be kept longer than the layout.
const AlertLayout::Target *AlertLayout::target(const Pressable &what) const
{
    for (const Target &candidate : m_targets) {
        if (candidate.what == what)
            return &candidate;
    }
    return nullptr;
}

// Blocks placed later are painted over earlier ones. The block is copied before it is moved, so
// the caller's stays at its own origin and its size can still be used for the next position.
void AlertLayout::place(const Block &block, QPointF topLeft)
{
    Block placed = block;
    placed.translate(topLeft);
    m_items += placed.items;
    m_targets += placed.targets;
    m_accessibles += placed.accessibles;
    for (auto it = placed.parts.cbegin(); it != placed.parts.cend(); ++it)
        m_parts.insert(it.key(), it.value());
}

} // namespace quenrow
