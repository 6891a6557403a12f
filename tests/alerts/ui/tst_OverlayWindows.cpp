/*
 * Shows real alert windows on two simulated screens, plays a user's clicks and key presses into
 * their views, and checks what the presenter does in return. A fixture joins the presenter and the
 * window factory to a clock moved by hand, a fake sound player and a list of opened links. A test
 * presents an alert, picks windows from left to right, sends input, then reads the presenter's
 * state, the sound flag and the links. The program's own entry point has to describe the two
 * screens before the application object exists, because the expected geometry depends on them.
 */
#include "alerts/OverlayPresenter.h"
#include "alerts/ui/OverlayView.h"
#include "alerts/ui/OverlayWindow.h"
#include "alerts/ui/OverlayWindowFactory.h"
#include "base/ManualClock.h"
#include "platform/screens/ui/QtScreenList.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QLineEdit>
#include <QMimeData>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using namespace quenrow;

namespace {

// Stands in for the audio player and only remembers whether an alert should be sounding now.
struct FakeSound : AlertSoundPlayer
{
    bool alerting = false;
    void startAlerting() override { alerting = true; }
    void stop() override { alerting = false; }
};

// Sorts by left edge because Qt promises no order for its top-level widgets. With the screens set
// up in main, index 0 is the window at x = 0 and index 1 the one at x = 1440, and the tests rely
// on that.
QList<OverlayWindow *> visibleAlertWindows()
{
    QList<OverlayWindow *> result;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *window = qobject_cast<OverlayWindow *>(widget);
        if (window && window->isVisible())
            result << window;
    }
    std::sort(result.begin(), result.end(), [](OverlayWindow *a, OverlayWindow *b) {
        return a->geometry().x() < b->geometry().x();
    });
    return result;
}

// Unlike visibleAlertWindows() this counts hidden windows as well, so a result of 0 proves that
// closed windows were destroyed and not just hidden.
int alertWindowCount()
{
    // deleteLater() only posts an event. It is delivered here by type, since no event loop runs
    // between a dismissal and the count.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int count = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        count += qobject_cast<OverlayWindow *>(widget) ? 1 : 0;
    return count;
}

// The alert's own link ends in 42 and its sibling's in 7, so a recorded link tells which of the
// two was opened. Callers derive the start from the fixture's clock, not from the wall clock.
AlertEvent alertAt(const QDateTime &start)
{
    AlertEvent event;
    event.title = QStringLiteral("Design review");
    event.startDate = start;
    event.joinURL = QUrl(QStringLiteral("https://zoom.us/j/42"));
    event.siblings = {{QStringLiteral("Other"), {}, QUrl(QStringLiteral("https://zoom.us/j/7"))}};
    return event;
}

// The real windows and views over the application's two (offscreen) screens.
struct Fixture
{
    // Members are destroyed in reverse order, so the presenter goes first and the clock, screens
    // and sound it was built from go last. Keep the presenter at the end.
    ManualClock clock;
    QtScreenList screens;
    FakeSound sound;
    bool reduceMotion = false;
    bool requireQuiz = false;
    bool browserStarts = true;
    // The factory's and the presenter's link callbacks both end in open(), so this holds every
    // link opened by either, in order.
    QList<QUrl> opened;
    // The lambdas read the flags through this when they are called. A test can therefore set a
    // flag after building the fixture, and the fixture must stay at its address.
    OverlayWindowFactory factory {{clock,
                                   [] { return true; },
                                   [this] { return reduceMotion; },
                                   [this](const QUrl &url) { return open(url); },
                                   [this] { return requireQuiz; },
                                   {},
                                   &spiderQuestion}};
    OverlayPresenter presenter {
        {screens, factory, sound,
         [] {
             return OverlayPresenter::Settings {AlertStyle::daylight, false};
         },
         [this](const QUrl &url) { return open(url); }, [this] { return reduceMotion; }, clock}};

    // Records the link before reporting the outcome, so an attempt that fails is still visible to
    // the test.
    bool open(const QUrl &url)
    {
        opened << url;
        return browserStarts;
    }
    static Quiz spiderQuestion()
    {
        return {QStringLiteral("How many legs does a spider have?"),
                {QStringLiteral("8"), QStringLiteral("eight")}};
    }

    // A normal dismissal leaves the windows visible while they fade. Ordering them out here keeps
    // them from turning up in the next test's visibleAlertWindows().
    ~Fixture()
    {
        presenter.dismiss();
        for (OverlayWindow *window : visibleAlertWindows())
            window->orderOut();
    }
};

// Finds the button in the view's current layout and clicks the middle of its rectangle, so the
// press passes through the view's own mouse handling. A button that is not laid out fails the
// test, and nothing is clicked.
void click(OverlayWindow *window, AlertActions::Button button)
{
    OverlayView *view = window->contentView();
    const AlertLayout::Target *target =
        view->layout().target(AlertLayout::Pressable::button(button));
    QVERIFY(target);
    QTest::mouseClick(view, Qt::LeftButton, {}, target->rect.center().toPoint());
}

} // namespace

class TestOverlayWindows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The expected frames are those that main writes into the screen file, with the second
    // starting where the first one's 1440 pixels end.
    void screensArePrimaryFirst()
    {
        QtScreenList screens;
        const QList<ScreenInfo> list = screens.screens();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].frame, QRect(0, 0, 1440, 900));
        QCOMPARE(list[1].frame, QRect(1440, 0, 1280, 1024));
        QCOMPARE(list[0].handle.data(), QGuiApplication::primaryScreen());
    }

    void aWindowCoversEachScreenAndThePointersOneIsKey()
    {
        Fixture f;
        // x = 2000 lies between 1440 and 2720 and y = 300 is above 1024, so the pointer is on the
        // second screen.
        QCursor::setPos(2000, 300);
        f.presenter.present(alertAt(f.clock.now().addSecs(120)));

        const QList<OverlayWindow *> windows = visibleAlertWindows();
        QCOMPARE(windows.size(), 2);
        const QList<QScreen *> screens = QGuiApplication::screens();
        for (OverlayWindow *window : windows) {
            QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
            QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
            QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));
            // The view has to fill its window, or part of the screen would stay uncovered.
            QCOMPARE(window->contentView()->geometry(), window->rect());
            QCOMPARE(window->contentView()->style(), AlertStyle::daylight);
        }
        QCOMPARE(windows[0]->geometry(), QRect(0, 0, 1440, 900));
        QCOMPARE(windows[0]->screen(), screens[0]);
        QCOMPARE(windows[1]->geometry(), QRect(1440, 0, 1280, 1024));
        QCOMPARE(windows[1]->screen(), screens[1]);
        // Activation arrives through the event loop, so it is awaited and not compared once.
        QTRY_COMPARE(QApplication::activeWindow(), windows[1]);
        QVERIFY(f.sound.alerting);
    }

    void dismissFadesTheWindowsOut()
    {
        Fixture f;
        f.presenter.present(alertAt(f.clock.now().addSecs(120)));
        // The pointers are fetched before the dismissal so that the same windows can be followed
        // through their fade.
        const QList<OverlayWindow *> windows = visibleAlertWindows();
        f.presenter.dismiss();
        // The presenter's state and the sound end at once. Only the windows linger, as the loop
        // below shows.
        QVERIFY(!f.presenter.isPresenting());
        QVERIFY(!f.sound.alerting);

        for (OverlayWindow *window : windows) {
            QVERIFY(window->isVisible());
            auto *fade = window->findChild<QPropertyAnimation *>();
            QVERIFY(fade);
            QCOMPARE(fade->propertyName(), QByteArray("windowOpacity"));
            QCOMPARE(fade->duration(), 180);
            // Moves the animation by hand so that the test need not wait. At 90 of 180 ms a linear
            // fade from 1 would stand at 0.5, so a lower value shows that the curve is steeper at
            // the start.
            fade->setCurrentTime(90);
            QVERIFY(window->windowOpacity() < 0.5); // ease-out: most of it early
            // Reaching the full duration finishes the animation, and that has to hide the window
            // and schedule its deletion.
            fade->setCurrentTime(180);
        }
        QVERIFY(visibleAlertWindows().isEmpty());
        QCOMPARE(alertWindowCount(), 0);
    }

    void reducedMotionHidesAtOnce()
    {
        Fixture f;
        f.reduceMotion = true;
        f.presenter.present(alertAt(f.clock.now().addSecs(120)));
        // Read straight after presenting, without the event loop or the clock moving: the
        // appearance is already complete at 1.0.
        QCOMPARE(visibleAlertWindows().first()->contentView()->appearProgress(), 1.0);
        f.presenter.dismiss();
        QVERIFY(visibleAlertWindows().isEmpty());
        QCOMPARE(alertWindowCount(), 0);
    }

    void viewButtonsReachThePresenter()
    {
        Fixture f;
        // Without a fade the closed windows vanish at once, so each later visibleAlertWindows()
        // returns only those of the current alert.
        f.reduceMotion = true;
        f.presenter.present(alertAt(f.clock.now().addSecs(120)));
        OverlayWindow *window = visibleAlertWindows().first();

        // A sibling's Join opens its link and leaves the alert up.
        OverlayView *view = window->contentView();
        // The sibling's Join is the first target in the layout. The link ending in 7 confirms that
        // it was the one hit.
        const AlertLayout::Target sibling = view->layout().targets().first();
        QTest::mouseClick(view, Qt::LeftButton, {}, sibling.rect.center().toPoint());
        QCOMPARE(f.opened, QList {QUrl(QStringLiteral("https://zoom.us/j/7"))});
        QVERIFY(f.presenter.isPresenting());

        click(window, AlertActions::Button::snooze);
        QVERIFY(!f.presenter.isPresenting());
        QVERIFY(!f.sound.alerting);
        // The snooze is over after five minutes at the latest. The alert started 120 s after the
        // first presentation, so it comes back although its start is already three minutes past.
        f.clock.advance(std::chrono::minutes(5));
        QVERIFY(f.presenter.isPresenting());

        // The windows are looked up again because the earlier pointer belongs to the alert that
        // the snooze closed. Taking the last one also shows that the buttons work on the second
        // screen.
        click(visibleAlertWindows().last(), AlertActions::Button::join);
        QCOMPARE(f.opened.last(), QUrl(QStringLiteral("https://zoom.us/j/42")));
        QVERIFY(!f.presenter.isPresenting());

        f.presenter.present(alertAt(f.clock.now().addSecs(60)));
        click(visibleAlertWindows().first(), AlertActions::Button::dismiss);
        QVERIFY(!f.presenter.isPresenting());
        QCOMPARE(alertWindowCount(), 0);
    }

    void copyPutsTheLinkOnTheClipboard()
    {
        Fixture f;
        // Something richer than text was copied before.
        auto *earlier = new QMimeData;
        // The clipboard takes ownership of this object. The HTML is there to show that copying the
        // link replaces the whole content and not just its text part.
        earlier->setHtml(QStringLiteral("<b>notes</b>"));
        QGuiApplication::clipboard()->setMimeData(earlier);

        AlertEvent alert = alertAt(f.clock.now().addSecs(120));
        // The escaped space and the fragment must reach the clipboard unchanged. Text made for
        // display could turn %20 into a plain space and break the link.
        alert.joinURL = QUrl(QStringLiteral("https://zoom.us/j/42?pwd=a%20b#start"));
        f.presenter.present(alert);
        OverlayView *view = visibleAlertWindows().first()->contentView();
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);

        const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(copied->text(), QStringLiteral("https://zoom.us/j/42?pwd=a%20b#start"));
        QVERIFY(!copied->hasHtml());
        QVERIFY(f.presenter.isPresenting());
        QVERIFY(f.sound.alerting);

        // Emptied so that the next comparison cannot succeed on what the key press left behind.
        QGuiApplication::clipboard()->clear();
        click(visibleAlertWindows().last(), AlertActions::Button::copyLink);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("https://zoom.us/j/42?pwd=a%20b#start"));
    }

    void linkThatCannotOpenKeepsTheAlertUp()
    {
        Fixture f;
        f.browserStarts = false;
        QCursor::setPos(2000, 300);
        f.presenter.present(alertAt(f.clock.now().addSecs(120)));
        const QList<OverlayWindow *> windows = visibleAlertWindows();
        // The key press below goes to the focus widget, so the window has to be active first.
        QTRY_COMPARE(QApplication::activeWindow(), windows[1]);

        // The expected text is also a check: Qt Test fails the function if this warning never
        // arrives.
        QTest::ignoreMessage(QtWarningMsg, "Could not open the join link of \"Design review\"");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The link was tried exactly once. The refusal then leaves the alert, its sound and both
        // windows in place.
        QCOMPARE(f.opened, QList {QUrl(QStringLiteral("https://zoom.us/j/42"))});
        QVERIFY(f.presenter.isPresenting());
        QVERIFY(f.sound.alerting);
        QCOMPARE(visibleAlertWindows().size(), 2);
        // The line shows where the user pressed Join.
        QVERIFY(
            !windows[1]->contentView()->layout().rect(AlertLayout::Part::joinFailure).isEmpty());
        QVERIFY(windows[0]->contentView()->layout().rect(AlertLayout::Part::joinFailure).isEmpty());
    }

    void quizStaysOnTheKeyScreen()
    {
        Fixture f;
        f.requireQuiz = true;
        f.reduceMotion = true;
        QCursor::setPos(2000, 300);
        f.presenter.present(alertAt(f.clock.now().addSecs(120)));
        const QList<OverlayWindow *> windows = visibleAlertWindows();
        QTRY_COMPARE(QApplication::activeWindow(), windows[1]);

        // Keys go where the keyboard is: the window under the pointer.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // With a quiz required, Escape only asks the question. The alert stays until the answer is
        // right.
        QVERIFY(f.presenter.isPresenting());
        OverlayView *asking = windows[1]->contentView();
        QVERIFY(asking->quizField()->isVisible());
        QVERIFY(!windows[0]->contentView()->quizField()->isVisible());
        // The other screen shows no question and keeps its ordinary Dismiss button.
        QVERIFY(windows[0]->contentView()->layout().target(
            AlertLayout::Pressable::button(AlertActions::Button::dismiss)));

        // The answer field takes the focus by way of the clock, so time has to move before typing.
        // After 50 ms it must have it.
        f.clock.advance(std::chrono::milliseconds(50));
        QCOMPARE(QApplication::focusWidget(), asking->quizField());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("wrong"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(f.presenter.isPresenting());
        // The right answer is typed straight after the wrong one without clearing the field, so
        // the rejected text must be out of the way by then.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("eight"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!f.presenter.isPresenting());
        QVERIFY(!f.sound.alerting);

        // Closing from outside drops an open question without effect.
        f.presenter.present(alertAt(f.clock.now().addSecs(60)));
        QTRY_VERIFY(QApplication::focusWidget());
        // S leads to the question as well: the focus ends up in a line edit and not in a closed
        // alert.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S);
        f.clock.advance(std::chrono::milliseconds(50));
        QVERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
        f.presenter.dismiss();
        QCOMPARE(alertWindowCount(), 0);
        // Ten minutes is twice the time after which a snoozed alert is back, so silence here shows
        // that the unanswered S never set a snooze.
        f.clock.advance(std::chrono::minutes(10));
        QVERIFY(!f.presenter.isPresenting());
    }
};

int main(int argc, char *argv[])
{
    // Two screens side by side, through the offscreen platform's screen list.
    QTemporaryDir config;
    // The folder object is declared before the application, so it is destroyed, and the file
    // removed, only after the application is gone.
    const QString path = config.filePath(QStringLiteral("screens.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    // The second screen's x equals the first one's width, which leaves neither gap nor overlap. A
    // device pixel ratio of 1 keeps logical and physical coordinates the same.
    file.write(R"({"screens": [
        {"name": "left", "x": 0, "y": 0, "width": 1440, "height": 900,
         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "right", "x": 1440, "y": 0, "width": 1280, "height": 1024,
         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    // Closing flushes the text to disk, where the platform plugin reads it.
    file.close();
    // Qt loads its platform plugin while constructing QApplication, so setting the variable any
    // later would have no effect.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toLocal8Bit());

    QApplication app(argc, argv);
    TestOverlayWindows test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_OverlayWindows.moc"
