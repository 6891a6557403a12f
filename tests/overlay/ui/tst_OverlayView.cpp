/*
 * Draws the alert overlay into an image at a clock time the test controls, and checks its colours,
 * geometry, countdown, accessible names, button signals and appearance. sampleAlert() dates an
 * event from the clock, render() shows it in an OverlayView and grabs the picture, and the tests
 * then ask the view's model for the expected colours and its layout for where to look. Tests about
 * behaviour build the view directly instead and drive it with clock.advance() or mouse clicks. The
 * clock is declared before the view in each test, because the view goes on reading it for as long
 * as it lives.
 */
#include "base/ManualClock.h"
#include "overlay/ui/OverlayView.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QHash>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace quenrow;
using namespace std::chrono_literals;

namespace {

using Part = AlertLayout::Part;

// The numbers here are relied on by the tests below, so changing one means changing their expected
// texts and counts.
AlertEvent sampleAlert(const QDateTime &now)
{
    AlertEvent event;
    event.title = QStringLiteral("Design review");
    // 62 seconds ahead shows as 1:02, and two steps of the clock reach the switch to plain seconds
    // at 60. The end is 1800 seconds after the start, a half-hour meeting.
    event.startDate = now.addSecs(62);
    event.endDate = now.addSecs(1862);
    event.location = QStringLiteral("Conference Room A");
    event.joinURL = QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij"));
    // Six names, two more than the line shows, so the "+2 more" ending appears.
    event.attendees = {QStringLiteral("Dana Fox"), QStringLiteral("Lee Park"),
                       QStringLiteral("Ana Ruiz"), QStringLiteral("Sam Cho"),
                       QStringLiteral("Kim Lo"),   QStringLiteral("Ola Berg")};
    // One sibling has a link and the other has none, so just one of them gets a Join button.
    event.siblings = {
        {QStringLiteral("1:1 with Lee"), {}, QUrl(QStringLiteral("https://zoom.us/j/1"))},
        {QStringLiteral("Hiring sync"), {}, {}}};
    return event;
}

QColor toColor(const RgbaColor &colour)
{
    return QColor::fromRgbF(float(colour.red), float(colour.green), float(colour.blue),
                            float(colour.alpha));
}

// `top` painted over `bottom`, both unpremultiplied.
QColor over(const QColor &top, const QColor &bottom)
{
    // Opacity of the two together. Half-transparent white over opaque black gives 0.5 + 1 * 0.5 =
    // 1, and each channel (1 * 0.5 + 0) / 1 = 0.5, an opaque mid grey. Over a fully clear bottom
    // the top colour comes back unchanged.
    const double a = top.alphaF() + bottom.alphaF() * (1 - top.alphaF());
    // Two clear colours would otherwise divide by zero in channel().
    if (a == 0)
        return QColor(0, 0, 0, 0);
    const auto channel = [&](double t, double b) {
        return (t * top.alphaF() + b * bottom.alphaF() * (1 - top.alphaF())) / a;
    };
    return QColor::fromRgbF(float(channel(top.redF(), bottom.redF())),
                            float(channel(top.greenF(), bottom.greenF())),
                            float(channel(top.blueF(), bottom.blueF())), float(a));
}

// Compares channel by channel on the 0 to 255 scale, alpha included. The small default tolerance
// absorbs the rounding that 8-bit blending brings.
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
    QHash<QRgb, int> counts;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <= in
    // both loops.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // A wider tolerance than usual, so that the faintest edge pixels, almost the
            // background, are not counted as ink.
            if (!near(pixel, background, 8))
                ++counts[pixel.rgba()];
        }
    }
    // If nothing but background is found, this stays 0, fully transparent black, which matches no
    // visible ink and makes the caller's comparison fail.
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

// Next to the test binary. mkpath() also succeeds if the folder exists, so a later run writes over
// the pictures of the one before.
QString rendersFolder()
{
    const QString folder =
        QCoreApplication::applicationDirPath() + QStringLiteral("/alert-renders");
    QDir().mkpath(folder);
    return folder;
}

// For a person to look at: the alert over a made-up desktop, as it would show.
void saveForPeople(const QImage &alert, const QString &name)
{
    // A new QImage holds undefined pixels; the gradient fills all of it before anything is blended
    // on top.
    QImage shown(alert.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&shown);
    QLinearGradient desktop(0, 0, shown.width(), shown.height());
    desktop.setColorAt(0, QColor(0x2d, 0x6c, 0xa8));
    desktop.setColorAt(1, QColor(0xc9, 0x7b, 0x3a));
    painter.fillRect(shown.rect(), desktop);
    // A pale block stands in for an open window, so a translucent style can be judged over light
    // as well as over colour.
    painter.fillRect(QRect(80, 60, 500, 320), QColor(0xf4, 0xf4, 0xf4));
    painter.drawImage(0, 0, alert);
    // Painting has to end before the image is saved.
    painter.end();
    QVERIFY(shown.save(rendersFolder() + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// The picture together with the view it came from, so a test can look up a part in the layout and
// read its pixels. The view is held by pointer because a QWidget can be neither copied nor moved.
struct Rendered
{
    std::unique_ptr<OverlayView> view;
    QImage image;
};

// The last option asks for reduced motion: the view is at its final look as soon as it is shown,
// and the grab cannot catch it halfway through appearing.
Rendered render(AlertStyle style, const QSize &size, ManualClock &clock, const AlertEvent &event)
{
    Rendered result;
    result.view = std::make_unique<OverlayView>(
        event, style, OverlayView::Options {clock, [] { return true; }, true});
    result.view->resize(size);
    result.view->show();
    // ARGB32 is not premultiplied, like the colours over() returns. Tests read this image at
    // layout coordinates directly, which presumes a device pixel ratio of 1.
    result.image = result.view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    return result;
}

// Rounds outwards to whole pixels, then takes one off each side to stay clear of the border. A
// rectangle at (10.4, 20.6) of 30 by 10 becomes (10, 20) of 31 by 11, and then (11, 21) of 29 by
// 9.
QRect inner(const QRectF &rect)
{
    return rect.toAlignedRect().adjusted(1, 1, -1, -1);
}

} // namespace

// Each test makes its own clock and view, so no countdown or appearance state carries over from
// one to the next.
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
        // The row in which the window is too narrow for a card of full width.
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
        // Layers come bottom first: each is painted over the result so far, starting from a clear
        // colour. The corner pixel compared below lies outside any content.
        for (const RgbaColor &layer : model.backgroundLayers())
            backdrop = over(toColor(layer), backdrop);
        const QColor corner = r.image.pixelColor(4, 4);
        QVERIFY2(near(corner, backdrop), qPrintable(describe(corner)));

        // Behind the texts: the backdrop, or the card's own gradient.
        const auto behind = [&](const QRectF &rect) {
            // Three pixels left of the part, at its middle height. The background is read from the
            // picture, not computed, because inside a card it is a gradient and differs from place
            // to place.
            return r.image.pixelColor(int(rect.left()) - 3, int(rect.center().y()));
        };
        // Blends the part's palette colour over the background sampled beside it and expects the
        // most frequent ink inside the part to match. The blending matters for inks that are
        // partly transparent.
        const auto check = [&](Part part, const RgbaColor &ink) {
            const QRectF rect = layout.rect(part);
            QVERIFY(!rect.isEmpty());
            const QColor background = behind(rect);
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
        // Six pixels in from the end of the row lands on the button's fill, past its edge.
        const QColor join = r.image.pixelColor(int(actions.left()) + 6, int(actions.center().y()));
        QVERIFY2(near(join, over(toColor(palette.accent), behind(actions))),
                 qPrintable(describe(join)));
        const QColor dismiss =
            r.image.pixelColor(int(actions.right()) - 6, int(actions.center().y()));
        // behind() looks to the left of the rectangle it is given, so the row is shifted to sample
        // beyond its right end instead. For a row from 100 to 500 the shifted one starts at 506
        // and the sample is taken at 503, just outside Dismiss.
        QVERIFY2(
            near(dismiss,
                 over(toColor(palette.danger), behind(actions.translated(actions.width() + 6, 0)))),
            qPrintable(describe(dismiss)));

        if (model.isCard()) {
            const QRectF card = layout.rect(Part::card);
            // At 1440 wide this is min(720, 1360) = 720; at 700 it is min(720, 620) = 620, leaving
            // 40 on each side.
            QCOMPARE(card.width(), std::min(720.0, size.width() - 80.0));
            QCOMPARE(card.center().x(), size.width() / 2.0);
            // Inside the card's top edge: the card's fixed gradient and its sheen,
            // opaque, not the palette's surface.
            const QColor top = r.image.pixelColor(int(card.center().x()), int(card.top()) + 3);
            QCOMPARE(top.alpha(), 255);
            QVERIFY(!near(top, toColor(palette.surface), 1));
        }
    }

    // `stack` is the space between the main blocks and `details` the smaller one between the lines
    // under the title.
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
        const auto gap = [&](Part above, Part below) {
            // Measured edge to edge: unlike QRect, QRectF's bottom() is exactly top plus height,
            // so no pixel has to be added.
            return layout.rect(below).top() - layout.rect(above).bottom();
        };
        QCOMPARE(gap(Part::badge, Part::countdown), stack);
        QCOMPARE(gap(Part::countdown, Part::title), stack);
        QCOMPARE(gap(Part::title, Part::metaTime), details);
        QVERIFY(layout.rect(Part::location).isEmpty());
        // With the location gone, the attendees follow the time directly at a single spacing: 16
        // full screen, not the 32 that an empty line with its own spacing would leave.
        QCOMPARE(gap(Part::metaTime, Part::attendees), details);
        QCOMPARE(gap(Part::attendees, Part::siblings), details);

        if (style == AlertStyle::spotlight) {
            const QRectF card = layout.rect(Part::card);
            QCOMPARE(layout.rect(Part::badge).top() - card.top(), 48.0);
            QCOMPARE(card.bottom() - layout.rect(Part::actions).bottom(), 48.0);
            // In the card the buttons stand a little further off than the other blocks: 28 + 16 =
            // 44.
            QCOMPARE(gap(Part::siblings, Part::actions), stack + 16);
        } else {
            QCOMPARE(900 - layout.rect(Part::actions).bottom(), 96.0);
            // The two spacers are equal: the free height is split above the badge
            // and below the details.
            const double above = layout.rect(Part::badge).top() - stack;
            // Above the badge lie a spacer and one stack spacing; below the details lie a spacing,
            // a spacer and another spacing. With a stack of 36, spacers of 100 put the badge at
            // 136 and leave 36 + 100 + 36 = 172 before the buttons.
            const double below = gap(Part::siblings, Part::actions) - 2 * stack;
            QCOMPARE(above, below);
            // Without this, two spacers squeezed to nothing would pass as equal.
            QVERIFY(above > 0);
        }
    }

    void fullScreenTextsUseTheWholeWidth()
    {
        ManualClock clock;
        AlertEvent event = sampleAlert(clock.now());
        event.title = QStringLiteral("Quarterly planning for the platform, payments and "
                                     "growth teams with the leadership group");
        const Rendered full = render(AlertStyle::glass, QSize(1440, 900), clock, event);
        // The title is long enough to need the room: more than 1000 shows that no card-like limit
        // applies, and the next check keeps it within the window.
        QVERIFY(full.view->layout().rect(Part::title).width() > 1000);
        QVERIFY(full.view->layout().rect(Part::title).width() <= 1440);
        const Rendered card = render(AlertStyle::spotlight, QSize(1440, 900), clock, event);
        // The card's 720 less 56 of padding on each side leaves 608.
        QVERIFY(card.view->layout().rect(Part::title).width() <= 720 - 2 * 56);
    }

    void countdownRefreshesEverySecond()
    {
        ManualClock clock;
        // The view is given a function, not a value, and the lambda captures this by reference, so
        // a later change is seen the next time the view asks.
        bool showAttendees = true;
        OverlayView view(sampleAlert(clock.now()), AlertStyle::midnight,
                         {clock, [&] { return showAttendees; }, true});
        view.resize(1280, 800);
        QCOMPARE(view.model().countdown().text, QStringLiteral("1:02"));
        // No event loop runs between advance() and the checks, so the new text has to be available
        // as soon as it returns.
        clock.advance(1s);
        QCOMPARE(view.model().countdown().text, QStringLiteral("1:01"));
        clock.advance(1s);
        // From 60 seconds down the text is in plain seconds, so this is 60s and not 1:00.
        QCOMPARE(view.model().countdown().text, QStringLiteral("60s"));
        QCOMPARE(view.layout().accessibles().at(1).name,
                 QStringLiteral("60 seconds until Design review"));

        QVERIFY(!view.layout().rect(Part::attendees).isEmpty());
        showAttendees = false;
        // Nothing tells the view about the changed setting; the next second's refresh picks it up
        // and drops the line from the layout.
        clock.advance(1s);
        QVERIFY(view.layout().rect(Part::attendees).isEmpty());
    }

    void accessibleNamesAsWritten()
    {
        ManualClock clock;
        // The attendee function is left empty, and the names checked below still appear: without
        // one, attendees are shown.
        OverlayView view(sampleAlert(clock.now()), AlertStyle::daylight, {clock, {}, true});
        view.resize(1440, 900);
        view.show();
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&view);
        QVERIFY(root);
        QStringList buttons;
        QStringList texts;
        for (int i = 0; i < root->childCount(); ++i) {
            QAccessibleInterface *child = root->child(i);
            QVERIFY(child);
            // Screen readers go both ways between a child and its index, so the two have to agree.
            QCOMPARE(root->indexOfChild(child), i);
            (child->role() == QAccessible::Button ? buttons : texts)
                << child->text(QAccessible::Name);
        }
        // Compared as a whole list, so the order counts too: the sibling's Join comes before the
        // alert's own buttons. The texts are only searched, and others may stand among them.
        QCOMPARE(buttons,
                 (QStringList {QStringLiteral("Join"), QStringLiteral("Join meeting"),
                               QStringLiteral("Copy meeting link"),
                               QStringLiteral("Snooze for 5 minutes"),
                               QStringLiteral("Dismiss alert")}));
        QVERIFY(texts.contains(QStringLiteral("1 minutes 2 seconds until Design review")));
        QVERIFY(texts.contains(QStringLiteral("UPCOMING MEETING")));
        // Four of the six names, then the number left over: 6 - 4 = 2.
        QVERIFY(
            texts.contains(QStringLiteral("Dana Fox, Lee Park, Ana Ruiz, Sam Cho \u00B7 +2 more")));
    }

    void pressingTheButtonsAsksForTheirActions()
    {
        ManualClock clock;
        const AlertEvent event = sampleAlert(clock.now());
        OverlayView view(event, AlertStyle::midnight, {clock, {}, true});
        view.resize(1440, 900);
        view.show();
        QSignalSpy join(&view, &OverlayView::joinRequested);
        QSignalSpy copy(&view, &OverlayView::copyLinkRequested);
        QSignalSpy snooze(&view, &OverlayView::snoozeRequested);
        QSignalSpy dismiss(&view, &OverlayView::dismissRequested);
        QSignalSpy sibling(&view, &OverlayView::siblingJoinRequested);

        // The list is the test's own copy, so the loop does not depend on what a click does to the
        // view's layout.
        QList<AlertLayout::Target> targets = view.layout().targets();
        QCOMPARE(targets.size(), 5); // the sibling's Join and four buttons
        for (const AlertLayout::Target &target : targets)
            QTest::mouseClick(&view, Qt::LeftButton, {}, target.rect.center().toPoint());
        QCOMPARE(sibling.size(), 1);
        // The sibling's signal carries its own link, which tells it apart from a join of the main
        // meeting.
        QCOMPARE(sibling.first().first().toUrl(), *event.siblings.first().joinURL);
        QCOMPARE(join.size(), 1);
        QCOMPARE(copy.size(), 1);
        QCOMPARE(snooze.size(), 1);
        // The snooze length travels with the signal, in minutes, matching the button's accessible
        // name.
        QCOMPARE(snooze.first().first().toInt(), 5);
        QCOMPARE(dismiss.size(), 1);

        // A click on plain text does nothing.
        QTest::mouseClick(&view, Qt::LeftButton, {},
                          view.layout().rect(Part::title).center().toPoint());
        // Still the five signals from the loop, one of each kind.
        QCOMPARE(join.size() + copy.size() + snooze.size() + dismiss.size() + sibling.size(), 5);
    }

    void appearsAtOnceWithReducedMotion()
    {
        ManualClock clock;
        OverlayView still(sampleAlert(clock.now()), AlertStyle::midnight, {clock, {}, true});
        // Before show() the progress is 0 even with reduced motion; showing the view is what
        // completes it.
        QCOMPARE(still.appearProgress(), 0.0);
        still.show();
        QVERIFY(still.hasAppeared());
        QCOMPARE(still.appearProgress(), 1.0);

        OverlayView moving(sampleAlert(clock.now()), AlertStyle::midnight, {clock, {}, false});
        moving.show();
        // hasAppeared() is true as soon as the view is shown, while the progress tells how far the
        // animation has come. Only an upper bound is checked for that, since its exact value just
        // after show() is not fixed.
        QVERIFY(moving.hasAppeared());
        QVERIFY(moving.appearProgress() < 1.0);
    }
};

// QTEST_MAIN supplies a main() that creates the QApplication, without which no widget can be
// built.
QTEST_MAIN(TestOverlayView)
#include "tst_OverlayView.moc"
