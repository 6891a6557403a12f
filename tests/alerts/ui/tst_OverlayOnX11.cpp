/*
 * Shows alert windows on a virtual X server with two screens and asks the server itself about
 * stacking, geometry, window properties and keyboard focus, instead of relying on what Qt reports.
 * main() starts the server and points Qt at it before the application object exists; where Xvfb is
 * not installed, the tests are skipped. The first test goes through the presenter to cover both
 * screens, and the second creates a single glass window to look at its blurred backdrop.
 */
#include "XClient.h"
#include "XvfbServer.h"
#include "alerts/OverlayPresenter.h"
#include "alerts/ui/OverlayView.h"
#include "alerts/ui/OverlayWindow.h"
#include "alerts/ui/OverlayWindowFactory.h"
#include "base/ManualClock.h"
#include "platform/screens/ui/QtScreenList.h"

#include <QApplication>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>

#include <memory>

using namespace quenrow;

namespace {

// The presenter needs a sound player. This one does nothing, so the test stays silent.
struct FakeSound : AlertSoundPlayer
{
    void startAlerting() override { }
    void stop() override { }
};

} // namespace

class TestOverlayOnX11 : public QObject
{
    Q_OBJECT

public:
    explicit TestOverlayOnX11(bool hasServer)
        : m_hasServer(hasServer)
    { }

private Q_SLOTS:
    void alertIsMappedOnEachScreenAboveTheOthers()
    {
        if (!m_hasServer)
            QSKIP("Xvfb is not installed");
        const QList<QScreen *> qtScreens = QGuiApplication::screens();
        // Matches the two sizes given to the server in main(). The code below indexes both Qt's
        // screens and the X roots with the same number.
        QCOMPARE(qtScreens.size(), 2);

        // An ordinary window on each screen, there first.
        QList<std::shared_ptr<QWidget>> others;
        // These windows are shown before the alert, so that being on top means something. They are
        // held by shared_ptr because a QList needs elements that can be copied, which a QWidget
        // cannot.
        for (QScreen *screen : qtScreens) {
            auto other = std::make_shared<QWidget>();
            other->setScreen(screen);
            // The offset starts from the screen's own corner, which puts the second window on the
            // second screen.
            other->setGeometry(
                QRect(screen->geometry().topLeft() + QPoint(50, 50), QSize(400, 300)));
            other->show();
            others << other;
        }

        ManualClock clock;
        QtScreenList screens;
        FakeSound sound;
        OverlayWindowFactory factory({clock, {}, [] { return true; }, {}, {}, {}, {}});
        OverlayPresenter presenter({screens, factory, sound, {}, {}, [] { return true; }, clock});
        AlertEvent alert;
        alert.title = QStringLiteral("Standup");
        alert.startDate = clock.now().addSecs(120);
        presenter.present(alert);

        QList<OverlayWindow *> windows;
        // The presenter does not hand out its windows, so they are picked by type from all
        // top-level widgets, which also include the ordinary windows above.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *window = qobject_cast<OverlayWindow *>(widget))
                windows << window;
        }
        QCOMPARE(windows.size(), 2);

        test::XClient x;
        QVERIFY(x.isValid());
        const QList<xcb_screen_t *> roots = x.screens();
        QCOMPARE(roots.size(), 2);
        const xcb_atom_t above = x.atom("_NET_WM_STATE_ABOVE");
        const xcb_atom_t sticky = x.atom("_NET_WM_STATE_STICKY");
        for (int i = 0; i < 2; ++i) {
            const auto window = xcb_window_t(windows[i]->winId());
            // The order of topLevelWidgets() says nothing about screens, so each overlay is
            // matched to its X root through the screen it reports.
            const int screen = qtScreens.indexOf(windows[i]->screen());
            QVERIFY(screen >= 0);
            const xcb_screen_t *root = roots[screen];
            // Mapped, on top of every other window of its screen, over the whole screen.
            QTRY_VERIFY(!x.viewableChildren(root->root).isEmpty()
                        && x.viewableChildren(root->root).last() == window);
            // The ordinary window must still be showing, or being last in the list would prove
            // nothing. X lists children from bottom to top, so the last one is topmost.
            QVERIFY(x.viewableChildren(root->root).size() >= 2);
            // Positions are relative to the root of the window's own screen, so the second overlay
            // also starts at 0, 0.
            QCOMPARE(x.geometry(window),
                     QRect(0, 0, root->width_in_pixels, root->height_in_pixels));
            const QList<quint32> states = x.property(window, "_NET_WM_STATE", XCB_ATOM_ATOM);
            QVERIFY(states.contains(above));
            QVERIFY(states.contains(sticky));
            // In the window manager hints, this value stands for all desktops.
            QCOMPARE(x.property(window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL),
                     QList<quint32> {0xFFFFFFFF});
        }
        // The pointer starts on the first screen: its window takes the keyboard.
        const OverlayWindow *key =
            qtScreens.indexOf(windows[0]->screen()) == 0 ? windows[0] : windows[1];
        // The focus change reaches the server with a delay, so the comparison is retried.
        QTRY_COMPARE(x.inputFocus(), xcb_window_t(key->winId()));

        presenter.dismiss();
        // The ordinary window on this screen stays mapped until the test ends, so the list still
        // has a last element once the overlay is gone.
        QTRY_VERIFY(x.viewableChildren(roots[0]->root).last() != xcb_window_t(key->winId()));
    }

    void glassShowsTheScreenBlurredBehindIt_data()
    {
        QTest::addColumn<bool>("wayland");
        QTest::newRow("X11 session") << false;
        QTest::newRow("Wayland session, XWayland sees only its own windows") << true;
    }

    void glassShowsTheScreenBlurredBehindIt()
    {
        QFETCH(bool, wayland);
        if (!m_hasServer)
            QSKIP("Xvfb is not installed");
        QScreen *screen = QGuiApplication::primaryScreen();
        const QRect frame = screen->geometry();
        // A white window over the left half of a screen that is otherwise filled red.
        const auto filled = [](QWidget &widget, const QColor &colour) {
            QPalette palette = widget.palette();
            palette.setColor(QPalette::Window, colour);
            widget.setPalette(palette);
            widget.setAutoFillBackground(true);
        };
        QWidget red;
        red.setScreen(screen);
        filled(red, Qt::red);
        red.setGeometry(frame);
        red.show();
        // As a child of the red window it is drawn on top of it, so no stacking order between two
        // top-level windows has to be waited for.
        QWidget white(&red);
        filled(white, Qt::white);
        white.setGeometry(0, 0, frame.width() / 2, frame.height());
        white.show();
        QVERIFY(QTest::qWaitForWindowExposed(&red));
        // An exposed window may not be painted yet. The test polls a pixel in the red half, at x =
        // 960 on a screen 1280 wide, so that the overlay is not created over stale content.
        QTRY_VERIFY(QColor(screen->grabWindow(0).toImage().pixel(frame.width() * 3 / 4, 10))
                    == QColor(Qt::red));

        // Qt is already connected through xcb, so the windows stay on the X server. The variable
        // only affects code that looks at it from here on.
        if (wayland)
            qputenv("WAYLAND_DISPLAY", "wayland-0");
        // A failed check returns early from the test, and the guard still clears the variable so
        // that it cannot leak into later tests.
        const auto unsetWayland = qScopeGuard([] { qunsetenv("WAYLAND_DISPLAY"); });
        ManualClock clock;
        OverlayWindowFactory factory({clock, {}, [] { return true; }, {}, {}, {}, {}});
        AlertEvent alert;
        alert.title = QStringLiteral("Standup");
        alert.startDate = clock.now().addSecs(120);
        const auto window = factory.createWindow(
            {screen->name(), frame, QPointer<QObject>(screen), screen->availableGeometry()}, alert,
            AlertStyle::glass, {});
        window->show(false);
        OverlayWindow *shown = nullptr;
        // Only a visible overlay counts, as the list of top-level widgets contains hidden ones
        // too.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *candidate = qobject_cast<OverlayWindow *>(widget);
                candidate && candidate->isVisible())
                shown = candidate;
        }
        QVERIFY(shown && shown->contentView());
        QCOMPARE(shown->contentView()->hasBackdrop(), !wayland);
        if (wayland)
            return;
        // Under the tint: the white half and the red half, each blurred into the other
        // only near the line between them.
        const QImage image = shown->contentView()->grab().toImage();
        // The samples lie at x = 160 and x = 1120 on a screen 1280 wide, each 480 pixels from the
        // dividing line at 640, to keep clear of the zone where the blur mixes both colours.
        const QColor left = image.pixelColor(frame.width() / 8, frame.height() / 2);
        const QColor right = image.pixelColor(frame.width() * 7 / 8, frame.height() / 2);
        // Green tells the halves apart, as white has it and red does not. The limits are loose
        // because the tint shifts both colours.
        QVERIFY2(left.green() > 100 && left.red() > 100, qPrintable(left.name()));
        // Low green on this side shows that the white half has not spread this far.
        QVERIFY2(right.red() > 100 && right.green() < 40, qPrintable(right.name()));
        window->orderOut();
    }

private:
    bool m_hasServer;
};

// Written by hand instead of using a QtTest main macro, because the X server must be running
// before the application object is built.
int main(int argc, char *argv[])
{
    // Two X screens, as a desktop with two monitors that are separate screens.
    std::unique_ptr<test::XvfbServer> xvfb;
    if (test::XvfbServer::available()) {
        xvfb = std::make_unique<test::XvfbServer>(QList {QSize(1280, 800), QSize(1024, 768)});
        // A server that is installed but does not start fails the whole run, while a missing one
        // only leads to skipped tests.
        if (!xvfb->start())
            return 1;
        // Both variables must be set before QApplication is constructed, since it then chooses its
        // platform plugin and connects to the display.
        qputenv("DISPLAY", xvfb->display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    // Declared after the server and therefore destroyed before it, so Qt closes its connection
    // while the server is still running.
    QApplication app(argc, argv);
    TestOverlayOnX11 test(xvfb != nullptr);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_OverlayOnX11.moc"
