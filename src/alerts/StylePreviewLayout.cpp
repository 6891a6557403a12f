/*
 * Computes the geometry and colours of a small picture of a desktop with an alert on top, as plain
 * values to be drawn elsewhere. forStyle() sets palette and tint first, then places the mock
 * window, the top strip and the dock, and last the fill and text block that the style calls for.
 * The place functions add their parts to one shared layout. Texts and pills hold roles, which
 * colour() turns into palette colours. Positions run from the top left, with y growing downwards.
 */
#include "alerts/StylePreviewLayout.h"

#include <algorithm>

namespace quenrow {

const QString StylePreviewLayout::kicker = QStringLiteral("REMINDER · 0:42");
const QString StylePreviewLayout::countdown = QStringLiteral("00:42");
const QString StylePreviewLayout::title = QStringLiteral("Standup");
const QString StylePreviewLayout::startTime = QStringLiteral("9:00 AM");

namespace {

using C = RgbaColor;
using Layout = StylePreviewLayout;

// Height of a text box as a multiple of its pixel size: the 30-pixel countdown gets a box 36 high.
constexpr double lineHeight = 1.2;

// The sizes of the alert's text block: the full-screen one and the card's.
struct BlockSizes
{
    double kicker, countdown, title, startTime, tracking;
    double spacing, pillWidth, pillHeight, pillSpacing, pillTop;
};

// Values are positional and follow the field order of BlockSizes, so reordering its fields shifts
// their meaning without an error.
constexpr BlockSizes flatSizes {7, 30, 13, 9, 1.3, 5, 22, 6, 4, 4};
constexpr BlockSizes cardSizes {6, 22, 11, 8, 1.2, 3, 18, 4, 3, 3};

double blockHeight(const BlockSizes &s)
{
    return (s.kicker + s.countdown + s.title + s.startTime) * lineHeight + 4 * s.spacing + s.pillTop
        + s.pillHeight;
}

// The text block centred in `column`, horizontally and vertically.
void placeBlock(Layout &layout, const QRectF &column, const BlockSizes &s)
{
    double y = column.center().y() - blockHeight(s) / 2;
    const auto addText = [&](const QString &text, double pixelSize, Layout::Weight weight,
                             double tracking, Layout::Role role) {
        const double height = pixelSize * lineHeight;
        layout.texts.append({text, QRectF(column.left(), y, column.width(), height), pixelSize,
                             weight, tracking, role});
        y += height + s.spacing;
    };
    addText(Layout::kicker, s.kicker, Layout::Weight::semibold, s.tracking, Layout::Role::accent);
    addText(Layout::countdown, s.countdown, Layout::Weight::bold, 0, Layout::Role::foreground);
    addText(Layout::title, s.title, Layout::Weight::semibold, 0, Layout::Role::foreground);
    addText(Layout::startTime, s.startTime, Layout::Weight::regular, 0,
            Layout::Role::foregroundSoft);
    y += s.pillTop - s.spacing;
    // Three pills with two gaps: 74 wide with flatSizes, 60 with cardSizes. The row starts half of
    // that to the left of the column's centre.
    const double rowWidth = 3 * s.pillWidth + 2 * s.pillSpacing;
    double x = column.center().x() - rowWidth / 2;
    for (const Layout::Role role :
         {Layout::Role::accent, Layout::Role::secondary, Layout::Role::danger}) {
        layout.pills.append({QRectF(x, y, s.pillWidth, s.pillHeight), role});
        x += s.pillWidth + s.pillSpacing;
    }
}

void placeWindow(Layout &layout, const QSizeF &size)
{
    constexpr double titleBarHeight = 5 + 6 + 5;
    constexpr int lineCount = 7;
    // Seven lines of 3, six gaps of 4 and margins of 8 give 61; with the title bar's 16 the window
    // is 77 high, below the cap of 110.
    constexpr double documentHeight = 8 + lineCount * 3 + (lineCount - 1) * 4 + 8;
    const double width = std::min(170.0, size.width());
    const double height = std::min(110.0, titleBarHeight + documentHeight);
    // Sits 8 left of and 2 above the centre: a 240 by 150 preview puts the 170 by 77 window at 27,
    // 34.5.
    layout.window =
        QRectF((size.width() - width) / 2 - 8, (size.height() - height) / 2 - 2, width, height);
    layout.windowBorder = C::black(0.18);
    layout.windowShadow = {C::black(0.35), 6, QPointF(0, 4)};

    const QRectF &w = layout.window;
    layout.titleBar = {QRectF(w.left(), w.top(), w.width(), titleBarHeight), 0,
                       C::rgb(0.93, 0.92, 0.91)};
    double x = w.left() + 7;
    for (const C colour : {C::rgb(1.0, 0.4, 0.4), C::rgb(1.0, 0.8, 0.3), C::rgb(0.32, 0.8, 0.4)}) {
        layout.titleBarButtons.append({QRectF(x, w.top() + 5, 6, 6), 3, colour});
        x += 6 + 4;
    }
    layout.document = {
        QRectF(w.left(), w.top() + titleBarHeight, w.width(), w.height() - titleBarHeight), 0,
        C::rgb(0.99, 0.98, 0.97)};
    // How far each line stops short of the full width, for a ragged right edge: in a 170-wide
    // window the fourth is 170 - 16 - 36 = 118 long.
    constexpr double trailing[lineCount] = {0, 24, 8, 36, 0, 18, 28};
    for (int i = 0; i < lineCount; ++i) {
        // The clamp keeps a very narrow preview from producing a negative width.
        const double lineWidth = std::max(0.0, w.width() - 16 - trailing[i]);
        // The step of 7 is the line height of 3 plus the gap of 4 counted in documentHeight; these
        // must agree.
        layout.documentLines.append(
            {QRectF(w.left() + 8, layout.document.rect.top() + 8 + i * 7, lineWidth, 3), 1,
             C::grey(0.55)});
    }
}

void placeTrayStrip(Layout &layout, const QSizeF &size)
{
    constexpr double height = 12;
    constexpr double itemTop = (height - 3) / 2;
    layout.trayStrip = {QRectF(0, 0, size.width(), height), 0, C::black(0.30)};
    // A plain disc stands where the other desktop shows its maker's mark.
    layout.trayItems.append({QRectF(7, (height - 6) / 2, 6, 6), 3, C::white(0.85)});
    // Starts past the disc: margin 7, disc 6, gap 5. The bars therefore begin at 18, 37, 52 and
    // 67.
    double x = 7 + 6 + 5;
    for (const double width : {14.0, 10.0, 10.0, 10.0}) {
        layout.trayItems.append({QRectF(x, itemTop, width, 3), 1.5, C::white(0.65)});
        x += width + 5;
    }
    // From here items are placed right to left, with right marking the free edge. At width 240 the
    // bar starts at 217 and the dots at 209, 201, 193 and 185.
    double right = size.width() - 7;
    layout.trayItems.append({QRectF(right - 16, itemTop, 16, 3), 1.5, C::white(0.65)});
    right -= 16 + 5;
    for (int i = 0; i < 4; ++i) {
        layout.trayItems.append({QRectF(right - 3, itemTop, 3, 3), 1.5, C::white(0.65)});
        right -= 3 + 5;
    }
}

void placeDock(Layout &layout, const QSizeF &size)
{
    static const QList<std::pair<C, C>> colours {
        {C::rgb(0.30, 0.55, 1.00), C::rgb(0.20, 0.35, 0.85)},
        {C::rgb(1.00, 0.55, 0.30), C::rgb(0.85, 0.35, 0.20)},
        {C::rgb(0.40, 0.85, 0.50), C::rgb(0.20, 0.60, 0.30)},
        {C::rgb(0.85, 0.40, 0.85), C::rgb(0.55, 0.20, 0.65)},
        {C::rgb(1.00, 0.80, 0.30), C::rgb(0.80, 0.55, 0.10)},
        {C::rgb(0.45, 0.70, 0.95), C::rgb(0.30, 0.45, 0.75)},
    };
    // Follows the number of colours: six tiles of 12, five gaps of 4 and two margins of 5 make
    // 102.
    const double width = colours.size() * 12 + (colours.size() - 1) * 4 + 2 * 5;
    const double height = 12 + 2 * 4;
    const QRectF dock((size.width() - width) / 2, size.height() - 6 - height, width, height);
    // Reads materialTint, so forStyle() must have set it before calling.
    layout.dock = {dock, 8, layout.materialTint};
    layout.dockBorder = C::white(0.20);
    double x = dock.left() + 5;
    for (const auto &[top, bottom] : colours) {
        layout.dockTiles.append({QRectF(x, dock.top() + 4, 12, 12), top, bottom});
        x += 12 + 4;
    }
}

void placeCard(Layout &layout, const QSizeF &size)
{
    constexpr double padding = 14;
    // At most 140 wide, with 22 kept free on either side: a preview 160 wide gives 116. Below 44
    // the result would turn negative, hence the outer clamp.
    const double width = std::max(0.0, std::min(140.0, size.width() - 2 * 22));
    const double height = blockHeight(cardSizes) + 2 * padding;
    Layout::Card card;
    card.rect = QRectF((size.width() - width) / 2, (size.height() - height) / 2, width, height);
    card.gradientTopLeft = C::rgb(0.18, 0.15, 0.20);
    card.gradientBottomRight = C::rgb(0.10, 0.09, 0.13);
    card.sheenTop = C::white(0.06);
    card.border = C::white(0.10);
    // The glow takes the style's accent at a quarter of its opacity, so the palette has to be in
    // place before this runs.
    const RgbaColor accent = layout.palette.accent;
    card.shadows = {{C::black(0.60), 12, QPointF(0, 6)},
                    {{accent.red, accent.green, accent.blue, accent.alpha * 0.25}, 18, QPointF()}};
    layout.card = card;
    placeBlock(layout, card.rect.adjusted(padding, padding, -padding, -padding), cardSizes);
}

} // namespace

StylePreviewLayout StylePreviewLayout::forStyle(AlertStyle style, const QSizeF &size)
{
    StylePreviewLayout layout;
    layout.style = style;
    layout.size = size;
    layout.palette = AlertPalette::forStyle(style);
    // The thinnest frosted glass: mostly what lies behind, a little lighter.
    layout.materialTint = C::white(0.12);
    layout.wallpaper = {C::rgb(0.36, 0.24, 0.42), C::rgb(0.18, 0.20, 0.36),
                        C::rgb(0.10, 0.22, 0.32)};
    placeWindow(layout, size);
    placeTrayStrip(layout, size);
    placeDock(layout, size);

    const QRectF whole(QPointF(0, 0), size);
    // Only spotlight gets a card; the other styles place the larger block over the whole area.
    // Only glass marks the layout as frosted.
    switch (style) {
    case AlertStyle::midnight:
        layout.fills = {C::black(0.96)};
        placeBlock(layout, whole, flatSizes);
        break;
    case AlertStyle::daylight:
        layout.fills = {layout.palette.surface};
        placeBlock(layout, whole, flatSizes);
        break;
    case AlertStyle::glass:
        layout.frosted = true;
        layout.fills = {C::black(0.18)};
        placeBlock(layout, whole, flatSizes);
        break;
    case AlertStyle::spotlight:
        layout.fills = {C::black(0.55)};
        placeCard(layout, size);
        break;
    }
    return layout;
}

RgbaColor StylePreviewLayout::colour(Role role) const
{
    switch (role) {
    case Role::surface:
        return palette.surface;
    case Role::foreground:
        return palette.foreground;
    case Role::foregroundSoft:
        return palette.foregroundSoft;
    case Role::secondary:
        return palette.secondary;
    case Role::accent:
        return palette.accent;
    case Role::danger:
        return palette.danger;
    }
    // Covers a role that no case names; without it the function could end without a result.
    return palette.foreground;
}

} // namespace quenrow
