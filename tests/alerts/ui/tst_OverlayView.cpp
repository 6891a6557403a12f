/*
 * Drives a real OverlayView under a ManualClock and checks it from three sides: the pixels it
 * paints, the rectangles and texts of its AlertLayout, and the actions it reports. Rendering tests
 * go through render(), which keeps the view together with a grabbed image, so a sampled colour can
 * be compared with one worked out from the model's palette. Interaction tests go through Harness,
 * whose hooks write each action into lists instead of carrying it out. Time moves only when a test
 * advances the clock, apart from the view's animations. Some tests also save PNGs beside the test
 * program for a person to look at.
 */
#include "alerts/ui/OverlayView.h"
#include "base/ManualClock.h"
#include "platform/windows/ui/BackdropBlur.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QVariantAnimation>

using namespace quenrow;
using namespace std::chrono_literals;

namespace {

using Part = AlertLayout::Part;
using Button = AlertActions::Button;

// The numbers here are relied on further down. Starting 62 seconds ahead makes the countdown read
// 1:02 and puts the change from minutes to seconds two ticks away. Six attendees are two more than
// the alert lists by name, so "+2 more" appears. Only the first sibling has a link, which gives
// exactly one Join target outside the button row.
AlertEvent sampleAlert(const QDateTime &now)
{
    AlertEvent event;
    event.title = QStringLiteral("Design review");
    event.startDate = now.addSecs(62);
    event.endDate = now.addSecs(1862);
    event.location = QStringLiteral("Conference Room A");
    event.joinURL = QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij"));
    event.attendees = {QStringLiteral("Dana Fox"), QStringLiteral("Lee Park"),
                       QStringLiteral("Ana Ruiz"), QStringLiteral("Sam Cho"),
                       QStringLiteral("Kim Lo"),   QStringLiteral("Ola Berg")};
    event.siblings = {
        {QStringLiteral("1:1 with Lee"), {}, QUrl(QStringLiteral("https://zoom.us/j/1"))},
        {QStringLiteral("Hiring sync"), {}, {}}};
    return event;
}

// Channels are fractions from 0 to 1 and the alpha is carried over unpremultiplied, which is the
// form over() expects.
QColor toColor(const RgbaColor &colour)
{
    return QColor::fromRgbF(float(colour.red), float(colour.green), float(colour.blue),
                            float(colour.alpha));
}

// `top` painted over `bottom`, both unpremultiplied.
QColor over(const QColor &top, const QColor &bottom)
{
    // The bottom layer counts only as far as the top one lets it through: a half-opaque top over
    // an opaque bottom gives 0.5 + 1 * 0.5 = 1, over nothing it stays 0.5.
    const double a = top.alphaF() + bottom.alphaF() * (1 - top.alphaF());
    // Two fully clear colours have no channels to mix, and the division below would be by zero.
    if (a == 0)
        return QColor(0, 0, 0, 0);
    // Each channel is weighted by its layer's share of the alpha and divided by the total, which
    // keeps the result unpremultiplied. White at half opacity over opaque black gives (1 * 0.5 + 0
    // * 1 * 0.5) / 1 = 0.5, a mid grey.
    const auto channel = [&](double t, double b) {
        return (t * top.alphaF() + b * bottom.alphaF() * (1 - top.alphaF())) / a;
    };
    return QColor::fromRgbF(float(channel(top.redF(), bottom.redF())),
                            float(channel(top.greenF(), bottom.greenF())),
                            float(channel(top.blueF(), bottom.blueF())), float(a));
}

// The tolerance is inclusive and applies to each 8-bit channel separately, alpha included, so
// rounding in blending passes while a wrong opacity still fails.
bool near(const QColor &a, const QColor &b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance
        && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

QString describe(const QColor &colour)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

// The colour that covers most of the pixels in `area` that are not `background`:
// inside glyphs and symbols every pixel has the full colour, while the edges
// spread over many blends.
QColor dominantInk(const QImage &image, const QRect &area, const QColor &background)
{
    // Keyed by the exact colour, with no grouping of similar shades: this is what lets the solid
    // inside of a glyph outnumber its scattered edge blends.
    QHash<QRgb, int> counts;
    // QRect's bottom() and right() are the last row and column inside it, hence <= in both loops.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // A wider tolerance than usual drops the slight drift of a gradient background and the
            // faintest glyph edges, which could otherwise win the count.
            if (!near(pixel, background, 8))
                ++counts[pixel.rgba()];
        }
    }
    // When nothing in the area differs from the background this stays 0, so the caller gets fully
    // transparent black and its comparison with a visible ink fails. Colours with equal counts are
    // decided by the hash's order, which is not fixed.
    QRgb best = 0;
    int bestCount = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    }
    return QColor::fromRgba(best);
}

QString rendersFolder()
{
    // The folder sits next to the test executable rather than in the working directory, so it
    // doesn't depend on where the test is started from. mkpath also succeeds when the folder
    // exists already.
    const QString folder =
        QCoreApplication::applicationDirPath() + QStringLiteral("/alert-renders");
    QDir().mkpath(folder);
    return folder;
}

// For a person to look at: the alert over a made-up desktop, as it would show.
void saveForPeople(const QImage &alert, const QString &name)
{
    // A new QImage holds uninitialised pixels; the gradient fill over the whole rectangle has to
    // come before anything translucent is drawn.
    QImage shown(alert.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&shown);
    QLinearGradient desktop(0, 0, shown.width(), shown.height());
    desktop.setColorAt(0, QColor(0x2d, 0x6c, 0xa8));
    desktop.setColorAt(1, QColor(0xc9, 0x7b, 0x3a));
    painter.fillRect(shown.rect(), desktop);
    painter.fillRect(QRect(80, 60, 500, 320), QColor(0xf4, 0xf4, 0xf4));
    painter.drawImage(0, 0, alert);
    // The painter must let go of the image before it is saved. A failed QVERIFY below marks the
    // test as failed but returns only from this helper, so the calling test carries on.
    painter.end();
    QVERIFY(shown.save(rendersFolder() + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// The view is kept alive beside its picture because tests read the layout and model after the
// grab, and references to the layout point into that view.
struct Rendered
{
    std::unique_ptr<OverlayView> view;
    QImage image;
};

// Builds the view with reduced motion, so that show() brings it to its final look at once and the
// grab can't catch it halfway through appearing. Callers declare the clock before the result, so
// the clock is destroyed after the view that was given it.
Rendered render(AlertStyle style, const QSize &size, ManualClock &clock, const AlertEvent &event,
                const QImage &backdrop = {})
{
    Rendered result;
    result.view = std::make_unique<OverlayView>(
        event, style, OverlayView::Options {clock, [] { return true; }, true, {}});
    // Without a backdrop argument this passes a null image, and the style's own layers are then
    // painted over nothing.
    result.view->setBackdrop(backdrop);
    result.view->resize(size);
    // Showing has to come before the grab: until then the appear progress is still 0.
    result.view->show();
    // ARGB32 stores colours unpremultiplied, so sampled pixels compare directly with what over()
    // returns.
    result.image = result.view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    return result;
}

// A made-up desktop: a wallpaper and a window of text, light or dark.
QImage desktop(const QSize &size, bool light)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient wallpaper(0, 0, size.width(), size.height());
    wallpaper.setColorAt(0, light ? QColor(0xd8, 0xe6, 0xf3) : QColor(0x10, 0x1a, 0x2c));
    wallpaper.setColorAt(1, light ? QColor(0xf6, 0xe2, 0xc8) : QColor(0x3a, 0x1c, 0x2e));
    painter.fillRect(image.rect(), wallpaper);
    // Covers x 120 to 760 and y 90 to 510. The blur test samples a strip inside this window, so
    // moving one means moving the other.
    const QRect window(120, 90, 640, 420);
    painter.fillRect(window, light ? QColor(0xff, 0xff, 0xff) : QColor(0x2b, 0x2b, 0x30));
    painter.setPen(light ? QColor(0x20, 0x20, 0x20) : QColor(0xe8, 0xe8, 0xe8));
    QFont font = painter.font();
    font.setPixelSize(22);
    painter.setFont(font);
    // Baselines run from 90 + 48 = 138 down to 138 + 11 * 30 = 468, and each line starts at x 144.
    // That fills the window with evenly spaced strokes for the blur to smooth out.
    for (int line = 0; line < 12; ++line)
        painter.drawText(window.left() + 24, window.top() + 48 + line * 30,
                         QStringLiteral("Meeting notes, line %1: the quarterly numbers").arg(line));
    return image;
}

// Grows the rectangle to whole pixels, then takes one pixel off each side, so partly covered
// pixels at the border are left out. A span from 10.4 to 20.6 becomes 10 to 21, then 11 to 20.
QRect inner(const QRectF &rect)
{
    return rect.toAlignedRect().adjusted(1, 1, -1, -1);
}

// The painted texts inside an area of the view, top to bottom, left to right.
QStringList textsIn(const AlertLayout &layout, const QRectF &area)
{
    // The order is simply that of layout.items(); nothing is sorted here. An absent part has an
    // empty rectangle that intersects nothing, so it gives an empty list.
    QStringList texts;
    for (const AlertLayout::Item &item : layout.items()) {
        if (item.type != AlertLayout::Item::Type::text || !area.intersects(item.rect))
            continue;
        // Wrapped lines are joined with a space, so expected strings don't depend on where a text
        // happens to break.
        QStringList lines;
        for (const AlertLayout::Line &line : item.lines)
            lines << line.text;
        texts << lines.join(QLatin1Char(' '));
    }
    return texts;
}

QString textOf(const AlertLayout &layout, Part part)
{
    // Goes by position, not by the item's part: texts that overlap the part's rectangle are joined
    // into one string, and an absent part gives an empty one.
    return textsIn(layout, layout.rect(part)).join(QLatin1Char(' '));
}

// A live view whose actions report to lists instead of a presenter, a browser
// and the clipboard.
struct Harness
{
    // Members are destroyed in reverse order, so the view goes first, while the clock and the
    // lists its hooks write to still exist. Keep the view last. The hooks capture this, so a
    // harness must also stay where it was built.
    ManualClock clock;
    QStringList calls;
    QStringList clipboard;
    // Read by the hook each time it is asked, not at construction, so a test can switch the quiz
    // on or off on a live view.
    bool quizOn = false;
    // What onJoin reports back; false plays a meeting link that could not be opened.
    bool opens = true;
    int drawn = 0;
    std::unique_ptr<OverlayView> view;

    explicit Harness(std::optional<QUrl> joinURL = QUrl(QStringLiteral("https://zoom.us/j/42")),
                     bool reduceMotion = true)
    {
        // Dates the alert from the harness's own clock, so the countdown starts at 62 seconds
        // whatever time that clock holds.
        AlertEvent event = sampleAlert(clock.now());
        // With no link the row loses Join and Copy link, while the first sibling keeps its own
        // link and its Join.
        event.joinURL = joinURL;
        AlertActions::Hooks hooks;
        // Reached by a sibling's Join, with that sibling's URL. The alert's own meeting goes
        // through onJoin instead, so the two show up as different entries in the list.
        hooks.openLink = [this](const QUrl &url) {
            calls << QStringLiteral("open ") + url.toString();
            return true;
        };
        // The call is recorded before the result is returned, so a failed join is listed too.
        hooks.onJoin = [this] {
            calls << QStringLiteral("join");
            return opens;
        };
        hooks.onSnooze = [this](int minutes) { calls << QStringLiteral("snooze %1").arg(minutes); };
        hooks.onDismiss = [this] { calls << QStringLiteral("dismiss"); };
        hooks.copyText = [this](const QString &text) { clipboard << text; };
        hooks.requireQuiz = [this] { return quizOn; };
        // Alternates two questions, so a new draw shows.
        hooks.drawQuiz = [this] {
            // Odd draws ask about the spider, even ones about the sum. Tests count on this: the
            // first prompt takes "8" or "eight", the one after a wrong answer "4" or "four", the
            // third is the spider again.
            return ++drawn % 2 == 1 ? Quiz {QStringLiteral("How many legs does a spider have?"),
                                            {QStringLiteral("8"), QStringLiteral("eight")}}
                                    : Quiz {QStringLiteral("What is two plus two?"),
                                            {QStringLiteral("4"), QStringLiteral("four")}};
        };
        view = std::make_unique<OverlayView>(
            event, AlertStyle::midnight,
            OverlayView::Options {clock, [] { return true; }, reduceMotion, std::move(hooks)});
        view->resize(1440, 900);
        view->show();
        // Only asks for activation, which the window system may grant later. Tests that check
        // keyboard focus wait for the active window themselves.
        view->activateWindow();
    }

    const AlertLayout &layout() const { return view->layout(); }
    QLineEdit *field() const { return view->quizField(); }
    // A button that is not on screen has no target and gives an empty rectangle, which tests use
    // to check for absence and which click() refuses.
    QRectF rectOf(Button button) const
    {
        const AlertLayout::Target *target = layout().target(AlertLayout::Pressable::button(button));
        return target ? target->rect : QRectF();
    }
    void click(const QRectF &rect)
    {
        // Stops a missing target from turning into a click at the view's corner. The check returns
        // from this helper only: the test is marked as failed but goes on.
        QVERIFY(!rect.isEmpty());
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, rect.center().toPoint());
    }
    // Returns the visible labels, not the spoken names. The join failure line lies inside the same
    // part, so it would be listed here as well.
    QStringList row() const { return textsIn(layout(), layout().rect(Part::actions)); }
    QImage image() const { return view->grab().toImage().convertToFormat(QImage::Format_ARGB32); }
    // The answer field's border, sampled just inside its left edge.
    QColor fieldBorder() const
    {
        // Uses the painted frame from the layout, not the QLineEdit, which is narrower and sits
        // inside it. Halfway up keeps the sample away from the corners.
        const QRectF frame = layout().rect(Part::quizField);
        return image().pixelColor(int(frame.left()) + 1, int(frame.center().y()));
    }
};

// Grey, white and black have equal red and green and so give 0; a red such as (200, 40, 40) gives
// 160.
bool reddish(const QColor &colour)
{
    return colour.red() - colour.green() > 60;
}

} // namespace

// Qt Test runs each private slot as a test of its own, and a slot ending in _data supplies the
// rows for the slot of the same name without that ending.
class TestOverlayView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachStyleRendersInItsPalette_data()
    {
        QTest::addColumn<AlertStyle>("style");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("name");

        QTest::newRow("midnight") << AlertStyle::midnight << QSize(1440, 900) << "midnight";
        QTest::newRow("daylight") << AlertStyle::daylight << QSize(1440, 900) << "daylight";
        QTest::newRow("glass") << AlertStyle::glass << QSize(1440, 900) << "glass";
        QTest::newRow("spotlight") << AlertStyle::spotlight << QSize(1440, 900) << "spotlight";
        // The narrow row exists for the card's width, which follows the window once 720 no longer
        // fits with its margins.
        QTest::newRow("spotlight, narrow window")
            << AlertStyle::spotlight << QSize(700, 900) << "spotlight-700";
    }

    void eachStyleRendersInItsPalette()
    {
        QFETCH(AlertStyle, style);
        QFETCH(QSize, size);
        QFETCH(QString, name);

        ManualClock clock;
        const Rendered r = render(style, size, clock, sampleAlert(clock.now()));
        saveForPeople(r.image, name);
        const AlertViewModel model = r.view->model();
        const AlertPalette palette = model.palette();
        const AlertLayout &layout = r.view->layout();

        // The backdrop is the style's background, over nothing (the window is clear).
        QColor backdrop(0, 0, 0, 0);
        // The layers come bottom first: each one is painted over the result so far.
        for (const RgbaColor &layer : model.backgroundLayers())
            backdrop = over(toColor(layer), backdrop);
        // A point this close to the corner is clear of the card too, which begins 40 pixels in
        // even in the 700-pixel window.
        const QColor corner = r.image.pixelColor(4, 4);
        QVERIFY2(near(corner, backdrop), qPrintable(describe(corner)));

        // Behind the texts: the backdrop, or the card's own gradient.
        const auto behind = [&](const QRectF &rect) {
            // Samples just left of the part at half its height, so on a gradient the background is
            // taken from the same level as the text. It relies on nothing being painted within
            // those three pixels.
            return r.image.pixelColor(int(rect.left()) - 3, int(rect.center().y()));
        };
        const auto check = [&](Part part, const RgbaColor &ink) {
            const QRectF rect = layout.rect(part);
            QVERIFY(!rect.isEmpty());
            const QColor background = behind(rect);
            // Palette inks can be translucent, so the colour to look for is the ink blended with
            // the background actually found there, not the palette value itself.
            const QColor expected = over(toColor(ink), background);
            const QColor found = dominantInk(r.image, inner(rect), background);
            QVERIFY2(near(found, expected, 3),
                     qPrintable(QStringLiteral("part %1: %2, expected %3")
                                    .arg(int(part))
                                    .arg(describe(found), describe(expected))));
        };
        check(Part::countdown, palette.foreground);
        check(Part::title, palette.foreground);
        check(Part::metaTime, palette.foregroundSoft);
        check(Part::badge, palette.accent);

        // The first button of the row is Join, filled with the accent; the last
        // is Dismiss in the danger colour.
        const QRectF actions = layout.rect(Part::actions);
        // Six pixels in from the row's left end is inside the button's fill but short of its
        // label.
        const QColor join = r.image.pixelColor(int(actions.left()) + 6, int(actions.center().y()));
        QVERIFY2(near(join, over(toColor(palette.accent), behind(actions))),
                 qPrintable(describe(join)));
        // For the background on this side the row's rectangle is moved right by its width plus 6,
        // and behind() then steps back 3. A row from 400 to 1000 is moved to start at 1006, and
        // the sample is taken at 1003, just past Dismiss.
        const QColor dismiss =
            r.image.pixelColor(int(actions.right()) - 6, int(actions.center().y()));
        QVERIFY2(
            near(dismiss,
                 over(toColor(palette.danger), behind(actions.translated(actions.width() + 6, 0)))),
            qPrintable(describe(dismiss)));

        if (model.isCard()) {
            const QRectF card = layout.rect(Part::card);
            // The card keeps 40 pixels on each side until it reaches 720: at 1440 the smaller
            // value is 720, at 700 it is 620.
            QCOMPARE(card.width(), std::min(720.0, size.width() - 80.0));
            QCOMPARE(card.center().x(), size.width() / 2.0);
            // Inside the card's top edge: the card's fixed gradient and its sheen,
            // opaque, not the palette's surface.
            const QColor top = r.image.pixelColor(int(card.center().x()), int(card.top()) + 3);
            QCOMPARE(top.alpha(), 255);
            // A negative check, hence the tight tolerance: a difference of more than 1 in a single
            // channel is enough to tell the two apart.
            QVERIFY(!near(top, toColor(palette.surface), 1));
        }
    }

    // Two rows are enough because the spacing depends on whether the style is a full screen or a
    // card, and each kind has its own stack and details spacing.
    void stackSpacingAndPaddings_data()
    {
        QTest::addColumn<AlertStyle>("style");
        QTest::addColumn<double>("stack");
        QTest::addColumn<double>("details");

        QTest::newRow("full screen") << AlertStyle::midnight << 36.0 << 16.0;
        QTest::newRow("card") << AlertStyle::spotlight << 28.0 << 12.0;
    }

    void stackSpacingAndPaddings()
    {
        QFETCH(AlertStyle, style);
        QFETCH(double, stack);
        QFETCH(double, details);

        ManualClock clock;
        AlertEvent event = sampleAlert(clock.now());
        event.location.reset(); // an absent line takes no space and no spacing
        const Rendered r = render(style, QSize(1440, 900), clock, event);
        const AlertLayout &layout = r.view->layout();
        // Measures from the bottom of the first part to the top of the second, so the parts must
        // be given from top to bottom or the gap comes out negative.
        const auto gap = [&](Part above, Part below) {
            return layout.rect(below).top() - layout.rect(above).bottom();
        };
        QCOMPARE(gap(Part::badge, Part::countdown), stack);
        QCOMPARE(gap(Part::countdown, Part::title), stack);
        QCOMPARE(gap(Part::title, Part::metaTime), details);
        // Together with the next check this shows that the missing line leaves one spacing between
        // its neighbours, not two.
        QVERIFY(layout.rect(Part::location).isEmpty());
        QCOMPARE(gap(Part::metaTime, Part::attendees), details);
        QCOMPARE(gap(Part::attendees, Part::siblings), details);

        if (style == AlertStyle::spotlight) {
            const QRectF card = layout.rect(Part::card);
            QCOMPARE(layout.rect(Part::badge).top() - card.top(), 48.0);
            QCOMPARE(card.bottom() - layout.rect(Part::actions).bottom(), 48.0);
            // The row stands 16 further from the details than the usual stack spacing: 28 + 16 =
            // 44 on the card.
            QCOMPARE(gap(Part::siblings, Part::actions), stack + 16);
        } else {
            QCOMPARE(900 - layout.rect(Part::actions).bottom(), 96.0);
            // The two spacers are equal: the free height is split above the badge
            // and below the details.
            const double above = layout.rect(Part::badge).top() - stack;
            // The upper spacer has one stack spacing after it, the lower one has a spacing on both
            // sides, hence one subtracted above and two here. With a stack of 36, a badge at 136
            // leaves 100 above, and a gap of 172 leaves the same 100 below.
            const double below = gap(Part::siblings, Part::actions) - 2 * stack;
            QCOMPARE(above, below);
            // Without this, two spacers of zero height or an overfull window could still pass as
            // equal.
            QVERIFY(above > 0);
        }
    }

    void fullScreenTextsUseTheWidthWithinTheMargins()
    {
        ManualClock clock;
        AlertEvent event = sampleAlert(clock.now());
        event.title = QStringLiteral("Quarterly planning for the platform, payments and "
                                     "growth teams with the leadership group");
        const Rendered full = render(AlertStyle::glass, QSize(1440, 900), clock, event);
        // 1000 is well beyond the 720 - 112 = 608 a card allows, so a full-screen title held to
        // the card's width would fail here. The upper limit is 1440 - 112 = 1328.
        QVERIFY(full.view->layout().rect(Part::title).width() > 1000);
        QVERIFY(full.view->layout().rect(Part::title).width() <= 1440 - 2 * 56);
        const Rendered card = render(AlertStyle::spotlight, QSize(1440, 900), clock, event);
        QVERIFY(card.view->layout().rect(Part::title).width() <= 720 - 2 * 56);
    }

    void longTextsKeepTheSideMargins_data()
    {
        QTest::addColumn<AlertStyle>("style");
        QTest::newRow("midnight") << AlertStyle::midnight;
        QTest::newRow("daylight") << AlertStyle::daylight;
        QTest::newRow("glass") << AlertStyle::glass;
        QTest::newRow("spotlight") << AlertStyle::spotlight;
    }

    void longTextsKeepTheSideMargins()
    {
        QFETCH(AlertStyle, style);
        ManualClock clock;
        AlertEvent event = sampleAlert(clock.now());
        event.title = QStringLiteral("Quarterly planning for the platform, payments, growth, "
                                     "infrastructure and reliability teams with the leadership "
                                     "group and every regional director of the company");
        // The long link has few places to break, which tests that the wrapping keeps even such a
        // text within the width.
        event.location = QStringLiteral("Building 4, third floor, the large conference room "
                                        "beside the kitchen, or https://meet.google.com/abc-defg-"
                                        "hij-klm-nop-qrs-tuv-wxy-zab-cde-fgh-ijk-lmn-opq-rst-uvw");
        const Rendered r = render(style, QSize(1440, 900), clock, event);
        // The row's tag goes into the file name, so the four styles don't overwrite each other's
        // picture.
        saveForPeople(r.image,
                      QStringLiteral("long-texts-") + QLatin1String(QTest::currentDataTag()));
        const AlertLayout &layout = r.view->layout();
        const QRectF frame =
            r.view->model().isCard() ? layout.rect(Part::card) : QRectF(0, 0, 1440, 900);
        // Leaves 56 to 1384 on the full screen, 1328 wide, and 608 inside the card. The texts must
        // then be wider than 1228 or 508, which proves they fill the line rather than wrap early.
        const QRectF inside = frame.adjusted(56, 0, -56, 0);
        // Both wrap to their line limit, and nothing drawn reaches into the margins.
        QVERIFY(layout.rect(Part::title).width() > inside.width() - 100);
        QVERIFY(layout.rect(Part::location).width() > inside.width() - 100);
        // Goes through symbols as well as texts. Half a pixel of slack allows for fractional
        // positions.
        for (const AlertLayout::Item &item : layout.items()) {
            QVERIFY2(
                item.rect.left() >= inside.left() - 0.5
                    && item.rect.right() <= inside.right() + 0.5,
                qPrintable(QStringLiteral("%1 from %2 to %3")
                               .arg(item.lines.isEmpty() ? item.symbol : item.lines.first().text)
                               .arg(item.rect.left())
                               .arg(item.rect.right())));
        }
    }

    void glassPaintsTheBlurredDesktopUnderItsTint_data()
    {
        QTest::addColumn<AlertStyle>("style");
        QTest::newRow("glass") << AlertStyle::glass;
        QTest::newRow("midnight ignores it") << AlertStyle::midnight;
        QTest::newRow("spotlight ignores it") << AlertStyle::spotlight;
    }

    void glassPaintsTheBlurredDesktopUnderItsTint()
    {
        QFETCH(AlertStyle, style);
        ManualClock clock;
        const QSize size(1440, 900);
        QImage red(size, QImage::Format_RGB32);
        // Blurring a single flat colour gives that colour back, so the expected pixel can be
        // calculated without repeating the blur.
        red.fill(QColor(200, 40, 40));
        const Rendered r =
            render(style, size, clock, sampleAlert(clock.now()), BackdropBlur::blur(red));
        // Only glass starts from the desktop's colour. The other styles start from nothing, so a
        // backdrop that leaked into them would change the corner's colour or opacity.
        QColor expected = style == AlertStyle::glass ? QColor(200, 40, 40) : QColor(0, 0, 0, 0);
        for (const RgbaColor &layer : r.view->model().backgroundLayers())
            expected = over(toColor(layer), expected);
        const QColor corner = r.image.pixelColor(4, 4);
        QVERIFY2(near(corner, expected), qPrintable(describe(corner)));
    }

    void glassRendersOverLightAndDarkDesktops_data()
    {
        QTest::addColumn<bool>("light");
        QTest::newRow("light") << true;
        QTest::newRow("dark") << false;
    }

    void glassRendersOverLightAndDarkDesktops()
    {
        QFETCH(bool, light);
        ManualClock clock;
        const QSize size(1440, 900);
        const QImage behind = desktop(size, light);
        const Rendered r = render(AlertStyle::glass, size, clock, sampleAlert(clock.now()),
                                  BackdropBlur::blur(behind));
        // The alert is laid over the sharp desktop, not the blurred one, as it would be on a
        // screen. If the view left the desktop showing through, the crisp strokes would reappear
        // here.
        QImage shown = behind.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&shown);
        painter.drawImage(0, 0, r.image);
        // The painter has to finish before the image is saved and its pixels are read.
        painter.end();
        QVERIFY(shown.save(rendersFolder() + QStringLiteral("/glass-over-")
                           + (light ? QStringLiteral("light") : QStringLiteral("dark"))
                           + QStringLiteral(".png")));
        // The window's lines of text are blurred into an even grey: a plain tint
        // would let every stroke through at half its contrast.
        int darkest = 255;
        int lightest = 0;
        // The strip from x 150 to 199 lies inside the made-up window and crosses the beginnings of
        // its text lines. Sharp text on the light desktop would span about 32 to 255, a difference
        // of 223, against the 40 allowed below.
        for (int y = 130; y < 480; ++y) {
            for (int x = 150; x < 200; ++x) {
                const int grey = qGray(shown.pixel(x, y));
                darkest = std::min(darkest, grey);
                lightest = std::max(lightest, grey);
            }
        }
        QVERIFY2(lightest - darkest < 40,
                 qPrintable(QStringLiteral("%1..%2").arg(darkest).arg(lightest)));
    }

    void countdownRefreshesEverySecond()
    {
        ManualClock clock;
        bool showAttendees = true;
        // This view is never shown: its model and layout have to follow the clock all the same.
        // The predicate reads showAttendees by reference, so the flag is declared before the view
        // and outlives it.
        OverlayView view(sampleAlert(clock.now()), AlertStyle::midnight,
                         {clock, [&] { return showAttendees; }, true, {}});
        view.resize(1280, 800);
        QCOMPARE(view.model().countdown().text, QStringLiteral("1:02"));
        clock.advance(1s);
        QCOMPARE(view.model().countdown().text, QStringLiteral("1:01"));
        clock.advance(1s);
        // Exactly 60 seconds already uses the seconds form; 61 is still written as 1:01.
        QCOMPARE(view.model().countdown().text, QStringLiteral("60s"));
        // The countdown is the second accessible element, and its spoken name is refreshed with
        // the tick, using full words instead of the short form.
        QCOMPARE(view.layout().accessibles().at(1).name,
                 QStringLiteral("60 seconds until Design review"));

        QVERIFY(!view.layout().rect(Part::attendees).isEmpty());
        // The predicate is asked again on the next tick, so a changed setting reaches an alert
        // that is already open.
        showAttendees = false;
        clock.advance(1s);
        QVERIFY(view.layout().rect(Part::attendees).isEmpty());
    }

    void accessibleNamesAsWritten()
    {
        ManualClock clock;
        // No attendees predicate is given here, and the names are still expected below: an empty
        // one counts as yes.
        OverlayView view(sampleAlert(clock.now()), AlertStyle::daylight, {clock, {}, true, {}});
        view.resize(1440, 900);
        view.show();
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&view);
        QVERIFY(root);
        QStringList buttons;
        QStringList texts;
        for (int i = 0; i < root->childCount(); ++i) {
            QAccessibleInterface *child = root->child(i);
            QVERIFY(child);
            // Looking up a child by index and the index of that child must agree.
            QCOMPARE(root->indexOfChild(child), i);
            (child->role() == QAccessible::Button ? buttons : texts)
                << child->text(QAccessible::Name);
        }
        // The sibling's Join comes first, then the row from left to right. Spoken names differ
        // from the painted labels: "Copy link" is announced as "Copy meeting link", "Snooze 5m" as
        // "Snooze for 5 minutes".
        QCOMPARE(buttons,
                 (QStringList {QStringLiteral("Join"), QStringLiteral("Join meeting"),
                               QStringLiteral("Copy meeting link"),
                               QStringLiteral("Snooze for 5 minutes"),
                               QStringLiteral("Dismiss alert")}));
        QVERIFY(texts.contains(QStringLiteral("1 minutes 2 seconds until Design review")));
        QVERIFY(texts.contains(QStringLiteral("UPCOMING MEETING")));
        QVERIFY(
            texts.contains(QStringLiteral("Dana Fox, Lee Park, Ana Ruiz, Sam Cho \u00B7 +2 more")));
    }

    void clicksReachTheActions_data()
    {
        QTest::addColumn<std::optional<QUrl>>("link");
        QTest::addColumn<QStringList>("row");
        QTest::addColumn<QStringList>("calls");
        // Copies are counted apart from the calls because copying goes to the harness's clipboard
        // list, not to its list of actions.
        QTest::addColumn<int>("copies");

        const QStringList join {QStringLiteral("Join"), QStringLiteral("Copy link"),
                                QStringLiteral("Snooze 5m"), QStringLiteral("Dismiss")};
        QTest::newRow("meeting link")
            << std::optional(QUrl(QStringLiteral("https://zoom.us/j/42"))) << join
            << QStringList {QStringLiteral("open https://zoom.us/j/1"), QStringLiteral("join"),
                            QStringLiteral("snooze 5"), QStringLiteral("dismiss")}
            << 1;
        QTest::newRow("no link") << std::optional<QUrl>()
                                 << QStringList {QStringLiteral("Snooze 5m"),
                                                 QStringLiteral("Dismiss")}
                                 << QStringList {QStringLiteral("open https://zoom.us/j/1"),
                                                 QStringLiteral("snooze 5"),
                                                 QStringLiteral("dismiss")}
                                 << 0;
    }

    void clicksReachTheActions()
    {
        QFETCH(std::optional<QUrl>, link);
        QFETCH(QStringList, row);
        QFETCH(QStringList, calls);
        QFETCH(int, copies);

        Harness h(link);
        QCOMPARE(h.row(), row);
        // Every target once, in layout order: the sibling's Join, then the row.
        const QList<AlertLayout::Target> targets = h.layout().targets();
        // The extra one is the sibling's Join: five targets with a link, three without.
        QCOMPARE(targets.size(), row.size() + 1);
        for (const AlertLayout::Target &target : targets) {
            h.click(target.rect);
            if (target.what == AlertLayout::Pressable::button(Button::copyLink))
                QVERIFY(h.row().contains(QStringLiteral("Copied")));
        }
        // The hooks only record, so Dismiss leaves the view open and clicking can go on after it.
        QCOMPARE(h.calls, calls);
        QCOMPARE(h.clipboard.size(), copies);

        // A click on plain text does nothing.
        h.click(h.layout().rect(Part::title));
        QCOMPARE(h.calls.size(), calls.size());
    }

    void keysReachTheActions()
    {
        Harness h;
        QTest::keyClick(h.view.get(), Qt::Key_Return);
        QTest::keyClick(h.view.get(), Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyClick(h.view.get(), Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(h.view.get(), Qt::Key_S);
        // Shift+S must do nothing: two presses of S are sent, but the expected calls hold a single
        // snooze.
        QTest::keyClick(h.view.get(), Qt::Key_S, Qt::ShiftModifier);
        QTest::keyClick(h.view.get(), Qt::Key_Escape);
        QCOMPARE(h.calls,
                 (QStringList {QStringLiteral("join"), QStringLiteral("join"),
                               QStringLiteral("snooze 5"), QStringLiteral("dismiss")}));
        QCOMPARE(h.clipboard, QStringList {QStringLiteral("https://zoom.us/j/42")});
        // Index 1 is the second button of the row, whose label confirms the copy and, after 1.6
        // seconds on the manual clock, is back to its usual text.
        QCOMPARE(h.row().at(1), QStringLiteral("Copied"));
        h.clock.advance(1600ms);
        QCOMPARE(h.row().at(1), QStringLiteral("Copy link"));

        // A held key acts once.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
        // The last argument of the event above marks it as an auto-repeat. The count stays at the
        // four calls made before it.
        QApplication::sendEvent(h.view.get(), &repeat);
        QCOMPARE(h.calls.size(), 4);
    }

    void pressedButtonDimsAndShrinks()
    {
        Harness h;
        const QRectF dismiss = h.rectOf(Button::dismiss);
        // A tenth in from the corner lies in the button's fill, and stays inside it when pressed:
        // at 97 % each edge moves in by 1.5 % of the size, 3 pixels on a button 200 wide, where
        // this point is 20 in. The corner point below is only 1 in, so the shrinking uncovers it.
        const QPoint sample(int(dismiss.left() + 0.1 * dismiss.width()),
                            int(dismiss.top() + 0.1 * dismiss.height()));
        const QPoint corner(int(dismiss.left()) + 1, int(dismiss.top()) + 1);
        const QColor backdrop = h.image().pixelColor(int(dismiss.left()) - 4, sample.y());
        const QColor danger = toColor(h.view->model().palette().danger);
        QVERIFY(near(h.image().pixelColor(sample), over(danger, backdrop)));

        QTest::mousePress(h.view.get(), Qt::LeftButton, {}, dismiss.center().toPoint());
        QCOMPARE(h.view->actions().pressed(), std::optional(Button::dismiss));
        QColor dimmed = danger;
        // This replaces the alpha instead of scaling it, so it stands for a button at 75 % only
        // while the danger colour itself is opaque.
        dimmed.setAlphaF(0.75f);
        const QImage pressed = h.image();
        QVERIFY2(near(pressed.pixelColor(sample), over(dimmed, backdrop)),
                 qPrintable(describe(pressed.pixelColor(sample))));
        // At 97 % the corner of the button is no longer covered.
        QVERIFY(near(pressed.pixelColor(corner), backdrop, 8));

        // Leaving the button lets go of it; releasing elsewhere does nothing.
        QMouseEvent away(QEvent::MouseMove, QPointF(10, 10), h.view->mapToGlobal(QPointF(10, 10)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        // The event names no button as changed but the left one as still held, which is how a drag
        // away from the button arrives.
        QApplication::sendEvent(h.view.get(), &away);
        QVERIFY(!h.view->actions().pressed());
        QVERIFY(near(h.image().pixelColor(sample), over(danger, backdrop)));
        QTest::mouseRelease(h.view.get(), Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(h.calls.isEmpty());

        // With motion, the press eases in over 80 ms.
        Harness moving(QUrl(QStringLiteral("https://zoom.us/j/42")), false);
        QTest::mousePress(moving.view.get(), Qt::LeftButton, {},
                          moving.rectOf(Button::snooze).center().toPoint());
        // Found by its object name, so renaming the animation in the view breaks this lookup.
        auto *ease = moving.view->findChild<QVariantAnimation *>(QStringLiteral("pressAnimation"));
        QVERIFY(ease);
        QCOMPARE(ease->duration(), 80);
        // The target value is checked, not the current one, because the animation is still running
        // and its progress depends on real time.
        QCOMPARE(ease->endValue().toDouble(), 1.0);
        QTest::mouseRelease(moving.view.get(), Qt::LeftButton, {},
                            moving.rectOf(Button::snooze).center().toPoint());
        // The action comes on release, not on press, and the same animation then turns back
        // towards 0.
        QCOMPARE(moving.calls, QStringList {QStringLiteral("snooze 5")});
        QCOMPARE(ease->endValue().toDouble(), 0.0);
    }

    void quizByKeyboard()
    {
        Harness h;
        // Set before the key is pressed, since the view asks whether a quiz is needed at the
        // moment of the action.
        h.quizOn = true;
        // hasFocus() is true only in an active window, so the focus checks below need this wait.
        QVERIFY(QTest::qWaitForWindowActive(h.view.get()));
        QTest::keyClick(h.view.get(), Qt::Key_Escape);

        // The prompt replaces the row; the details above stay.
        QCOMPARE(textOf(h.layout(), Part::quizHeader),
                 QStringLiteral("Quick check, then I'll dismiss"));
        QCOMPARE(textOf(h.layout(), Part::quizQuestion),
                 QStringLiteral("How many legs does a spider have?"));
        QCOMPARE(textOf(h.layout(), Part::quizBack), QStringLiteral("Back to alert"));
        QCOMPARE(textOf(h.layout(), Part::quizSubmit), QStringLiteral("Submit"));
        QVERIFY(h.rectOf(Button::dismiss).isEmpty());
        QVERIFY(!h.layout().rect(Part::title).isEmpty());
        QVERIFY(h.field()->isVisible());
        QCOMPARE(h.field()->placeholderText(), QStringLiteral("Answer"));
        // The field is inset by 18 on each side of a 280-wide frame, which leaves 244; one pixel
        // is allowed for rounding to whole widget sizes.
        QVERIFY(std::abs(h.field()->width() - (280 - 2 * 18)) <= 1);
        QVERIFY(!reddish(h.fieldBorder()));
        // The field takes the keyboard once it exists.
        h.clock.advance(50ms);
        QVERIFY(h.field()->hasFocus());

        // The row's keys are typing now.
        QTest::keyClicks(h.field(), QStringLiteral("six"));
        // The s in "six" would snooze if it reached the view as one of the row's keys.
        QCOMPARE(h.view->actions().quizAnswer(), QStringLiteral("six"));
        QTest::keyClick(h.field(), Qt::Key_Return);
        // A wrong answer draws the second question, empties the field and keeps the focus in it,
        // so another try can be typed straight away.
        QCOMPARE(textOf(h.layout(), Part::quizQuestion), QStringLiteral("What is two plus two?"));
        QCOMPARE(textOf(h.layout(), Part::quizBack), QStringLiteral("Try a different one →"));
        QVERIFY(h.field()->text().isEmpty());
        QVERIFY(h.field()->hasFocus());
        QVERIFY2(reddish(h.fieldBorder()), qPrintable(describe(h.fieldBorder())));
        QVERIFY(h.calls.isEmpty());
        saveForPeople(h.image(), QStringLiteral("quiz-wrong"));

        // Escape goes back to the buttons, and the keys to the view.
        QTest::keyClick(h.field(), Qt::Key_Escape);
        QVERIFY(!h.field()->isVisible());
        QVERIFY(h.view->hasFocus());
        QCOMPARE(h.row().size(), 4);
        QVERIFY(h.calls.isEmpty());

        QTest::keyClick(h.view.get(), Qt::Key_S);
        // The header names the action that is waiting, so it changes with the key that opened the
        // prompt. The wrong answer from before is forgotten: the back label is the plain one
        // again.
        QCOMPARE(textOf(h.layout(), Part::quizHeader),
                 QStringLiteral("Quick check, then I'll snooze for 5m"));
        QCOMPARE(textOf(h.layout(), Part::quizBack), QStringLiteral("Back to alert"));
        h.clock.advance(50ms);
        // This is the third draw, the spider again. The answer is stored as "eight", so
        // surrounding spaces and capitals must not matter.
        QTest::keyClicks(h.field(), QStringLiteral(" Eight "));
        QTest::keyClick(h.field(), Qt::Key_Enter, Qt::KeypadModifier);
        // The right answer runs the action that was held back, once, and brings the row of four
        // buttons back.
        QCOMPARE(h.calls, QStringList {QStringLiteral("snooze 5")});
        QVERIFY(!h.field()->isVisible());
        QCOMPARE(h.row().size(), 4);
    }

    void quizByMouse()
    {
        Harness h;
        h.quizOn = true;
        h.click(h.rectOf(Button::dismiss));
        QVERIFY(h.field()->isVisible());

        // Submit with an empty field counts as wrong.
        h.click(h.layout().rect(Part::quizSubmit));
        QCOMPARE(textOf(h.layout(), Part::quizBack), QStringLiteral("Try a different one →"));
        // The back target closes the prompt under its changed label too, instead of only swapping
        // the question.
        h.click(h.layout().rect(Part::quizBack));
        QVERIFY(!h.field()->isVisible());

        // Back at the row, Dismiss asks afresh, with a plain border.
        h.click(h.rectOf(Button::dismiss));
        QCOMPARE(textOf(h.layout(), Part::quizBack), QStringLiteral("Back to alert"));
        QVERIFY(!reddish(h.fieldBorder()));
        // The keys are sent to the field directly, so this test needs neither an active window nor
        // the focus delay. "8" is right because the wrong submit used up the second question and
        // this is the third draw.
        QTest::keyClicks(h.field(), QStringLiteral("8"));
        h.click(h.layout().rect(Part::quizSubmit));
        QCOMPARE(h.calls, QStringList {QStringLiteral("dismiss")});

        // Join is never asked about.
        h.click(h.rectOf(Button::join));
        // The quiz is still on here, yet Join goes straight through.
        QCOMPARE(h.calls.last(), QStringLiteral("join"));
        QVERIFY(!h.field()->isVisible());
    }

    void typingAfterAClickOnThePromptStillAnswers()
    {
        Harness h;
        h.quizOn = true;
        QVERIFY(QTest::qWaitForWindowActive(h.view.get()));
        h.click(h.rectOf(Button::dismiss));
        h.clock.advance(50ms);
        QVERIFY(h.field()->hasFocus());

        // Someone clicks the question while reading it, then types the answer.
        h.click(h.layout().rect(Part::quizQuestion));
        // From here the keys go to whichever widget has the focus after the click, as real typing
        // would. Sending them to the field would hide a click that had moved the focus. The check
        // also guards against there being no such widget.
        QVERIFY(QApplication::focusWidget());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("eight"));
        QCOMPARE(h.view->actions().quizAnswer(), QStringLiteral("eight"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(h.calls, QStringList {QStringLiteral("dismiss")});
    }

    void joinFailureShowsUnderTheRow()
    {
        Harness h;
        h.opens = false;
        QVERIFY(h.layout().rect(Part::joinFailure).isEmpty());
        // Has to be registered before the key press. The test also fails if the warning never
        // comes, and the text must match exactly, the alert's title included.
        QTest::ignoreMessage(QtWarningMsg, "Could not open the join link of \"Design review\"");
        QTest::keyClick(h.view.get(), Qt::Key_Return);

        const QString line = QStringLiteral("Couldn't open the meeting link. Copy it instead.");
        QCOMPARE(textOf(h.layout(), Part::joinFailure), line);
        // The line is below the buttons but still inside the actions part, so it belongs to the
        // row's area.
        QVERIFY(h.layout().rect(Part::joinFailure).top() > h.rectOf(Button::join).bottom());
        QVERIFY(h.layout().rect(Part::actions).contains(h.layout().rect(Part::joinFailure)));
        QStringList spoken;
        for (const AlertLayout::Accessible &element : h.layout().accessibles())
            spoken << element.name;
        // The failure must be spoken as well as painted.
        QVERIFY(spoken.contains(line));
        saveForPeople(h.image(), QStringLiteral("join-failure"));

        // The link can still be copied; a join that works clears the line.
        h.click(h.rectOf(Button::copyLink));
        QCOMPARE(h.clipboard.size(), 1);
        h.opens = true;
        h.click(h.rectOf(Button::join));
        QVERIFY(h.layout().rect(Part::joinFailure).isEmpty());
    }

    void assistiveTechnologyPressesTheButtons()
    {
        Harness h;
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(h.view.get());
        const auto named = [&](const QString &name) -> QAccessibleInterface * {
            // Searches the children afresh on each call, because opening or closing the quiz
            // changes which ones exist.
            for (int i = 0; i < root->childCount(); ++i) {
                if (root->child(i)->text(QAccessible::Name) == name)
                    return root->child(i);
            }
            return nullptr;
        };
        const auto press = [&](const QString &name) {
            QAccessibleInterface *button = named(name);
            // Returning from the lambda here keeps the next line from using a null pointer when
            // the name isn't found or can't be pressed.
            QVERIFY2(button && button->actionInterface(), qPrintable(name));
            button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        };

        h.quizOn = true;
        press(QStringLiteral("Dismiss alert"));
        QVERIFY(h.field()->isVisible());
        QAccessibleInterface *field = named(QStringLiteral("Answer"));
        QVERIFY(field);
        QCOMPARE(field->role(), QAccessible::EditableText);
        // The real input field is listed after the painted elements, and it is gone from the
        // children again once the prompt closes.
        QCOMPARE(root->indexOfChild(field), root->childCount() - 1);
        press(QStringLiteral("Back to alert"));
        QVERIFY(!h.field()->isVisible());
        QVERIFY(!named(QStringLiteral("Answer")));

        h.quizOn = false;
        press(QStringLiteral("Snooze for 5 minutes"));
        QCOMPARE(h.calls, QStringList {QStringLiteral("snooze 5")});
        // The title does have an action interface, but it offers no actions, so assistive
        // technology doesn't present plain text as something to press.
        QVERIFY(named(QStringLiteral("Design review"))->actionInterface()->actionNames().isEmpty());
    }

    void appearsAtOnceWithReducedMotion()
    {
        ManualClock clock;
        OverlayView still(sampleAlert(clock.now()), AlertStyle::midnight, {clock, {}, true, {}});
        // The progress starts at 0 even with reduced motion; show() is what takes it to 1.
        QCOMPARE(still.appearProgress(), 0.0);
        still.show();
        QVERIFY(still.hasAppeared());
        QCOMPARE(still.appearProgress(), 1.0);

        OverlayView moving(sampleAlert(clock.now()), AlertStyle::midnight, {clock, {}, false, {}});
        moving.show();
        // hasAppeared() turns true as soon as the view is shown, while the animation is still on
        // its way, so it can't be used to tell whether the motion has finished.
        QVERIFY(moving.hasAppeared());
        QVERIFY(moving.appearProgress() < 1.0);
    }
};

// Supplies a main() with a QApplication, which widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_MAIN(TestOverlayView)
#include "tst_OverlayView.moc"
