/*
 * Runs the assistant panel against a real X server and window manager, then reads back through
 * XClient what they made of it: position, size, window states and keyboard focus. main() starts
 * Xvfb and openbox and sets the environment before it creates the application. init() then builds
 * fresh services for each test and gives the keyboard to a window of another client. Each test
 * shows the panel, waits until managed() holds and only then compares, because the manager works
 * at its own pace.
 */
#include "LogCapture.h"
#include "OpenboxSession.h"
#include "XClient.h"
#include "XvfbServer.h"
#include "assistant/DragPersistenceDelegate.h"
#include "assistant/ResponseAssistantWindow.h"
#include "assistant/ui/ResponseAssistantPanelWindow.h"
#include "base/ManualClock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/screens/ui/QtScreenList.h"
#include "platform/windows/ui/X11FocusHandoff.h"
#include "preferences/UserPreferences.h"

#include <QApplication>
#include <QProcess>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// Notes that a widget got a mouse press.
class PressSeen : public QObject
{
public:
    bool seen = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            seen = true;
        // Returning false lets the press go on to the widget, so watching does not stop the drag
        // under test.
        return false;
    }
};

bool xdotool(const QStringList &arguments)
{
    // execute() waits for the program to end and gives a negative number if it cannot start, so a
    // missing xdotool counts as a failure. The child inherits DISPLAY from main().
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

} // namespace

class TestResponseAssistantPanelOnX11 : public QObject
{
    Q_OBJECT

public:
    explicit TestResponseAssistantPanelOnX11(bool hasServer)
        : m_hasServer(hasServer)
    { }

private:
    // False when main() started no server; init() then skips every test.
    bool m_hasServer;
    // One directory serves all tests of the run, so defaults.json outlives each of them.
    QTemporaryDir m_home;
    // Members are destroyed in reverse order, so m_window goes before the preferences, screens,
    // clock and focus handoff it was built with.
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<NotificationHub> m_notifications;
    std::unique_ptr<UserPreferences> m_preferences;
    std::unique_ptr<QtScreenList> m_screens;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<X11FocusHandoff> m_focus;
    std::unique_ptr<ResponseAssistantWindow> m_window;
    std::unique_ptr<XClient> m_x;
    xcb_window_t m_other = XCB_WINDOW_NONE;

    ResponseAssistantPanelWindow *panel() const
    {
        // The cast holds because init() passes the factory of ResponseAssistantPanelWindow.
        return static_cast<ResponseAssistantPanelWindow *>(m_window->panel());
    }
    // Each new panel has its own X window, so read this again after a show that may have made one.
    xcb_window_t panelWindow() const { return xcb_window_t(panel()->nativeWindow()); }

    // The window manager has taken the panel in and rewritten its state.
    bool managed(xcb_window_t window) const
    {
        // Being mapped is not enough. WM_STATE is written by the window manager when it adopts a
        // window, and a test that read positions or states before that would race it.
        return m_x->isViewable(window)
            && !m_x->property(window, "WM_STATE", m_x->atom("WM_STATE")).isEmpty()
            && m_x->property(window, "_NET_WM_STATE", XCB_ATOM_ATOM)
                   .contains(m_x->atom("_NET_WM_STATE_ABOVE"));
    }

private Q_SLOTS:
    void init()
    {
        if (!m_hasServer)
            QSKIP("Xvfb or openbox is not installed");
        m_defaults = std::make_unique<UserDefaults>(m_home.filePath("defaults.json"));
        m_notifications = std::make_unique<NotificationHub>();
        m_preferences = std::make_unique<UserPreferences>(*m_defaults, *m_notifications);
        // The drag test stores an origin under the shared home. Left in place, it would move the
        // panel of the next test away from the default (400, 16).
        m_preferences->setResponseAssistantPanelOriginX(std::nullopt);
        m_preferences->setResponseAssistantPanelOriginY(std::nullopt);
        m_screens = std::make_unique<QtScreenList>();
        m_clock = std::make_unique<ManualClock>();
        m_focus = std::make_unique<X11FocusHandoff>();
        // The last service is null: these tests open the steering composer but have no preset
        // library.
        m_window = std::make_unique<ResponseAssistantWindow>(
            ResponseAssistantWindow::Services {*m_preferences, *m_screens, *m_clock, *m_focus,
                                               ResponseAssistantPanelWindow::factory(), nullptr});
        m_x = std::make_unique<XClient>();
        QVERIFY(m_x->isValid());
        // Another application's window, with the keyboard.
        m_other = m_x->createWindow(QRect(100, 500, 300, 200));
        // Whether a manager focuses a new window depends on how long it took to map;
        // a slow start must not leave the keyboard elsewhere.
        const auto managedOther = [this] {
            return !m_x->property(m_other, "WM_STATE", m_x->atom("WM_STATE")).isEmpty();
        };
        if (!QTest::qWaitFor(managedOther, 3000)) {
            qWarning("openbox left the test's window unmanaged; mapping it again");
            m_x->remap(m_other);
        }
        QTRY_VERIFY(managedOther());
        // Every test starts from this focus, so m_other is what later focus checks compare with.
        m_x->activate(m_other);
        QTRY_COMPARE(m_x->inputFocus(), m_other);
    }

    void cleanup()
    {
        // The next init() replaces the services one by one, so the window built on the old ones
        // must be gone by then.
        m_window.reset();
        m_x.reset();
    }

    void showMapsOneFloatingPanelWithoutTakingTheKeyboard()
    {
        LogCapture log;
        m_window->show([] {}, {});
        const xcb_window_t window = panelWindow();
        QTRY_VERIFY(managed(window));
        // The panel is centred on the 1280 pixel wide screen: (1280 - 480) / 2 = 400. Its top edge
        // is 16 pixels down.
        QCOMPARE(m_x->rootPosition(window), QPoint(400, 16));
        QCOMPARE(m_x->geometry(window).size(), QSize(480, 280));
        const QList<quint32> states = m_x->property(window, "_NET_WM_STATE", XCB_ATOM_ATOM);
        for (const char *state :
             {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
            QVERIFY2(states.contains(m_x->atom(state)), state);
        // A manager without a sticky state (openbox) keeps it as the desktop
        // 0xFFFFFFFF and drops the state.
        const xcb_window_t root = m_x->screens().constFirst()->root;
        const xcb_atom_t sticky = m_x->atom("_NET_WM_STATE_STICKY");
        if (m_x->property(root, "_NET_SUPPORTED", XCB_ATOM_ATOM).contains(sticky))
            QVERIFY(states.contains(sticky));
        QCOMPARE(m_x->property(window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL),
                 QList<quint32> {0xFFFFFFFF});
        QCOMPARE(panel()->widget()->windowTitle(), "Quenrow Response Assistant");
        QCOMPARE(m_x->inputFocus(), m_other);
        // The whole list is compared, so a second creation line would fail here as well.
        QCOMPARE(log.messages("ResponseAssistantWindow"),
                 QStringList {QStringLiteral("ResponseAssistantWindow panel created + ordered "
                                             "front: origin=(400.000000, 16.000000) "
                                             "size=(480.000000, 280.000000) screen=")
                              + QGuiApplication::primaryScreen()->name()});

        // Counted before the second show; an unchanged count afterwards proves that no further
        // window was made.
        const int topLevels = QApplication::topLevelWidgets().size();
        m_window->show([] {}, {});
        QCOMPARE(log.messages("ResponseAssistantWindow").constLast(),
                 "ResponseAssistantWindow.show: panel already up, reusing");
        QCOMPARE(QApplication::topLevelWidgets().size(), topLevels);

        // A click on the panel leaves the keyboard where it was.
        QVERIFY(xdotool({"mousemove", "640", "150", "click", "1"}));
        QTRY_VERIFY(!m_x->property(window, "WM_STATE", m_x->atom("WM_STATE")).isEmpty());
        // The click at (640, 150) landed inside the panel, which spans x 400 to 880 and y 16 to
        // 296.
        QCOMPARE(m_x->inputFocus(), m_other);
    }

    void steeringBorrowsTheKeyboardAndGivesItBack()
    {
        m_window->show([] {}, {});
        const xcb_window_t window = panelWindow();
        QTRY_VERIFY(managed(window));

        m_window->setSteeringOpen(true);
        QTRY_COMPARE(m_x->geometry(window).size(), QSize(480, 340));
        // The extra 60 pixels are added at the bottom; the top left corner does not move.
        QCOMPARE(m_x->rootPosition(window), QPoint(400, 16));
        QTRY_COMPARE(m_x->inputFocus(), window);

        m_window->setSteeringOpen(false);
        QTRY_COMPARE(m_x->geometry(window).size(), QSize(480, 280));
        QTRY_COMPARE(m_x->inputFocus(), m_other);
        // Gives a delayed store of the origin time to run. Growing and shrinking is not a drag, so
        // both origins must still be unset.
        m_clock->advance(std::chrono::seconds(1));
        QVERIFY(!m_preferences->responseAssistantPanelOriginX());
        QVERIFY(!m_preferences->responseAssistantPanelOriginY());
    }

    void aBackgroundDragStoresTheNewPlaceOnce()
    {
        m_window->show([] {}, {});
        const xcb_window_t window = panelWindow();
        QTRY_VERIFY(managed(window));
        // Counts changes of the Y origin only, so one store of both coordinates counts as one
        // write.
        int writes = 0;
        connect(m_preferences.get(), &UserPreferences::responseAssistantPanelOriginYChanged,
                [&] { ++writes; });

        PressSeen press;
        panel()->widget()->installEventFilter(&press);
        QVERIFY(xdotool({"mousemove", "640", "100", "mousedown", "1"}));
        // The pointer must not move before the panel has seen the press, or there would be no drag
        // to hand over.
        QTRY_VERIFY(press.seen);
        // The panel has handed the drag to the window manager; the window moves
        // once the manager has taken it.
        for (int y = 101; m_x->rootPosition(window) == QPoint(400, 16); ++y) {
            // Ends the test if the manager never takes the drag; the pointer goes down one pixel
            // per round until the window follows.
            QVERIFY(y < 300);
            QVERIFY(xdotool({"mousemove", "640", QString::number(y)}));
            QCoreApplication::processEvents();
        }
        // The press was at (640, 100), so the release is 60 right and 200 down of it: (400 + 60,
        // 16 + 200) = (460, 216).
        QVERIFY(xdotool({"mousemove", "700", "300", "mouseup", "1"}));
        QTRY_COMPARE(m_x->rootPosition(window), QPoint(460, 216));
        // Qt learns of the move later than the server does. The clock may advance only once the
        // panel itself knows its final place.
        QTRY_COMPARE(panel()->frame().topLeft(), QPoint(460, 216));
        m_clock->advance(DragPersistenceDelegate::QuietPeriod);
        // The drag passed through many positions, yet only the one that held for the quiet period
        // is stored.
        QCOMPARE(writes, 1);
        QCOMPARE(m_preferences->responseAssistantPanelOriginX(), 460.0);
        QCOMPARE(m_preferences->responseAssistantPanelOriginY(), 216.0);
    }

    void aShowDuringTheFadeMapsASecondPanel()
    {
        m_window->show([] {}, {});
        QPointer<ResponseAssistantPanelWindow> first = panel();
        const xcb_window_t firstWindow = panelWindow();
        QTRY_VERIFY(managed(firstWindow));
        m_window->hide();
        // hide() only starts the fade, so the old panel object is still alive here.
        QVERIFY(first);
        m_window->show([] {}, {});
        const xcb_window_t second = panelWindow();
        QVERIFY(second != firstWindow);
        QTRY_VERIFY(managed(second));
        QVERIFY(m_x->isViewable(firstWindow));

        // Jumps to the end of the fade instead of waiting for it. The old panel then deletes
        // itself, which clears the QPointer, while the second panel stays up.
        first->fade()->setCurrentTime(int(ResponseAssistantPanelWindow::FadeDuration.count()));
        QTRY_VERIFY(first.isNull());
        QTRY_VERIFY(!m_x->isViewable(firstWindow));
        QVERIFY(m_x->isViewable(second));
    }
};

int main(int argc, char *argv[])
{
    // Declared before openbox and the application, so the server is the last of the three to go.
    std::unique_ptr<XvfbServer> xvfb;
    std::unique_ptr<OpenboxSession> openbox;
    if (XvfbServer::available() && OpenboxSession::available()) {
        xvfb = std::make_unique<XvfbServer>(1280, 800);
        if (!xvfb->start())
            return 1;
        openbox = std::make_unique<OpenboxSession>(xvfb->display());
        if (!openbox->start())
            return 1;
        // Both variables must be set before QApplication is constructed, since it picks its
        // platform plugin and connects to the display there.
        qputenv("DISPLAY", xvfb->display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication app(argc, argv);
    // xvfb is set only when both programs were found, so a machine lacking either still runs and
    // reports skipped tests.
    TestResponseAssistantPanelOnX11 test(xvfb != nullptr);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ResponseAssistantPanelOnX11.moc"
