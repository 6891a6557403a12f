/*
 * Shows the whole answer panel on a real X server and checks its size, its rows and the pixels
 * that reach the screen. main() starts a virtual server and a window manager if both are installed
 * and points Qt at them before the application object exists. The single test then drives the
 * window through a complete generation, waits for it to settle and grabs it from the screen.
 */
#include "OpenboxSession.h"
#include "XvfbServer.h"
#include "assistant/ResponseAssistantWindow.h"
#include "assistant/StateBox.h"
#include "assistant/ui/ResponseAssistantPanelWindow.h"
#include "assistant/ui/ResponseAssistantView.h"
#include "base/ManualClock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/screens/ui/QtScreenList.h"
#include "platform/windows/ui/X11FocusHandoff.h"
#include "preferences/UserPreferences.h"

#include <QApplication>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace quenrow;
using namespace quenrow::test;

// The answer panel as the X server draws it: a finished answer with three
// bullets and a secondary answer, steering open. QUENROW_PANEL_SNAPSHOT names
// a PNG file to keep the picture in.
class TestResponseAssistantViewOnX11 : public QObject
{
    Q_OBJECT

public:
    // The flag is passed in because main() settles the question before any test runs.
    explicit TestResponseAssistantViewOnX11(bool hasServer)
        : m_hasServer(hasServer)
    { }

private:
    bool m_hasServer;

private Q_SLOTS:
    void donePanelWithSteeringOpen()
    {
        // A machine without these programs skips the test instead of failing it.
        if (!m_hasServer)
            QSKIP("Xvfb or openbox is not installed");
        QTemporaryDir home;
        UserDefaults defaults(home.filePath(QStringLiteral("defaults.json")));
        NotificationHub notifications;
        UserPreferences preferences(defaults, notifications);
        QtScreenList screens;
        ManualClock clock;
        X11FocusHandoff focus;
        ResponseAssistantPanelWindow::Environment environment;
        // Only the address is stored, so the preferences must outlive the window; they are
        // declared before it for that reason.
        environment.preferences = &preferences;
        environment.steeringShortcut = [] { return QStringLiteral("Ctrl+Alt+Shift+T"); };
        // Switches the border animation off, so repeated grabs do not differ because of it.
        environment.reduceMotion = [] { return true; };
        environment.openLink = [](const QUrl &) {};
        ResponseAssistantWindow window({preferences, screens, clock, focus,
                                        ResponseAssistantPanelWindow::factory(environment),
                                        nullptr});
        window.show([] {}, [] {});
        window.beginGeneration(std::nullopt,
                               {QStringLiteral("answer"), QStringLiteral("Answer"), 1},
                               QUuid::createUuid());
        window.setLastTTFBMillis(640);
        window.setLastEffortTier(ResponseEffort::balanced);
        window.setLastContextFileCount(2);
        window.setState(ResponseAssistantWindowState::done(
            QStringLiteral("- Ask what the **rollout** depends on\n"
                           "- Offer the Tuesday slot for the `billing-v2` review\n"
                           "- Point to the [runbook](https://example.org/runbook)")));
        window.stateBox()->setDoubleClickContent(
            QStringLiteral("- Confirm who owns the budget after the reorg"));
        // Opening steering makes the panel 340 high instead of 280, which the size checks below
        // expect.
        window.setSteeringOpen(true);

        auto *panel = static_cast<ResponseAssistantPanelWindow *>(window.panel());
        QWidget *surface = panel->widget();
        // Showing, opacity and size all settle through the event loop and the X server, so each is
        // waited for.
        QTRY_VERIFY(surface->isVisible());
        QTRY_COMPARE(surface->windowOpacity(), 1.0);
        QTRY_COMPARE(surface->size(), QSize(480, 340));
        QCOMPARE(panel->view()->size(), QSize(480, 340));
        QVERIFY(panel->view()->composer()->isVisible());
        QCOMPARE(panel->view()->answerView()->answerRows().size(), 3);

        QImage image;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // The lambda is called again until it returns true or five seconds pass. Pending
                // paint events must be handled before each grab, or the picture could stay blank.
                QCoreApplication::processEvents();
                image = surface->screen()->grabWindow(surface->winId()).toImage();
                // Painted: the answer area holds text in more than two colours.
                QSet<QRgb> colours;
                // Samples every second pixel in both directions. An area without text would give
                // one or two colours; smoothed glyphs give more.
                for (int y = 60; y < 200; y += 2) {
                    for (int x = 16; x < 464; x += 2)
                        colours.insert(image.pixel(x, y));
                }
                return colours.size() > 2;
            }(),
            5000);
        QCOMPARE(image.size(), QSize(480, 340));
        // With the variable unset or empty no picture is written.
        const QByteArray keep = qgetenv("QUENROW_PANEL_SNAPSHOT");
        if (!keep.isEmpty())
            QVERIFY(image.save(QString::fromLocal8Bit(keep), "PNG"));
    }
};

int main(int argc, char *argv[])
{
    // Declared before the session and the application, so it is destroyed last and the server
    // outlives its clients.
    std::unique_ptr<XvfbServer> xvfb;
    std::unique_ptr<OpenboxSession> openbox;
    if (XvfbServer::available() && OpenboxSession::available()) {
        xvfb = std::make_unique<XvfbServer>(1280, 800);
        // Installed but failing to start is an error, not a reason to skip.
        if (!xvfb->start())
            return 1;
        openbox = std::make_unique<OpenboxSession>(xvfb->display());
        if (!openbox->start())
            return 1;
        // Both variables must be set before QApplication is constructed, because that is when Qt
        // chooses its platform plugin and connects to the display.
        qputenv("DISPLAY", xvfb->display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication app(argc, argv);
    TestResponseAssistantViewOnX11 test(xvfb != nullptr);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ResponseAssistantViewOnX11.moc"
