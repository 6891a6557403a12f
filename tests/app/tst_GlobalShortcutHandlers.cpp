// The thirteen named shortcuts, their defaults and what each one does.

#include "app/GlobalShortcutHandlers.h"
#include "app/Shortcuts.h"
#include "base/ManualClock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/shortcuts/ShortcutRegistry.h"
#include "support/FakeShortcutBackend.h"
#include "support/IsolatedHome.h"
#include "support/LogCapture.h"

#include <QSet>
#include <QTest>

#include <memory>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

namespace {

// Stands in for the alert presenter: the alert's own snooze button re-presents
// the alert later; dismiss() closes it and arms nothing.
class FakePresenter
{
public:
    explicit FakePresenter(Clock &clock)
        : m_clock(clock)
    { }

    void present()
    {
        showing = true;
        ++presented;
    }
    void snooze(std::chrono::minutes minutes)
    {
        showing = false;
        m_snooze = m_clock.singleShot(minutes, [this] { present(); });
    }
    void dismiss() { showing = false; }

    bool showing = false;
    // Counts every showing, so an alert that came back would be noticed even if it had been closed
    // again since.
    int presented = 0;

private:
    Clock &m_clock;
    std::unique_ptr<Timer> m_snooze;
};

// Stands in for the answer panel's scroll controller: one held state per direction.
struct FakeScrollController
{
    void scroll(ResponseAssistantScrollDirection direction) { held.insert(direction); }
    void endScroll(ResponseAssistantScrollDirection direction) { held.remove(direction); }
    QSet<ResponseAssistantScrollDirection> held;
};

const Qt::KeyboardModifiers ctrlAltShift =
    Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;

} // namespace

// Drives real handlers and a real registry through a fake backend that stands for the desktop's
// key events. Each test starts with a fresh home and default settings, then either replaces the
// handlers' actions with recorders or connects small fakes, and presses shortcuts by name.
class TestGlobalShortcutHandlers : public QObject
{
    Q_OBJECT

private:
    // These members depend on one another in the order they are declared: the settings file lies
    // in the home, the registry refers to the settings, and the handlers are registered on the
    // registry.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<ShortcutRegistry> m_registry;
    std::unique_ptr<GlobalShortcutHandlers> m_handlers;
    // Borrowed from the registry, which owns the backend. startRegistry() points it at the new
    // backend each time, so a copy of this pointer must not be kept across a restart.
    FakeShortcutBackend *m_backend = nullptr;
    QStringList m_calls;

    // Builds the registry, its backend and the handlers on the existing settings. init() calls it
    // for every test, and a test may call it again to imitate a restart, since m_defaults is left
    // as it is.
    void startRegistry()
    {
        m_registry = std::make_unique<ShortcutRegistry>(*m_defaults);
        Shortcuts::declare(*m_registry);
        auto backend = std::make_unique<FakeShortcutBackend>();
        // The raw pointer is taken before the move, after which the local unique_ptr is empty.
        m_backend = backend.get();
        m_registry->setBackend(std::move(backend));
        m_handlers = std::make_unique<GlobalShortcutHandlers>();
        m_handlers->registerOn(*m_registry);
    }

    // Fills in every action with one that adds a line to m_calls. Snoozing has no entry of its own
    // because its shortcut is expected to arrive at dismissAlert. The handlers must already exist,
    // and a later startRegistry() would discard these recorders along with them.
    void recordEveryAction()
    {
        GlobalShortcutHandlers &h = *m_handlers;
        // Makes an action for a given name. The inner lambda keeps its own copy of the text,
        // because the parameter is gone once record() has returned.
        const auto record = [this](const QString &call) {
            return [this, call] { m_calls << call; };
        };
        h.presentTestAlert = record("presentTestAlert");
        h.dismissAlert = record("dismissAlert");
        h.showSettings = record("showSettings");
        // The slot number goes into the text, so a shortcut that triggers the wrong slot gives
        // "trigger 2" instead of "trigger 1" and fails the comparison.
        h.triggerResponseAssistant = [this](int slot) {
            m_calls << QStringLiteral("trigger %1").arg(slot);
        };
        h.toggleSteering = record("toggleSteering");
        h.showPreviousGeneration = record("showPreviousGeneration");
        h.showNextGeneration = record("showNextGeneration");
        h.scrollResponseUp = record("scrollResponseUp");
        h.scrollResponseDown = record("scrollResponseDown");
        h.endResponseScroll = [this](ResponseAssistantScrollDirection direction) {
            m_calls << (direction == ResponseAssistantScrollDirection::up
                            ? "endResponseScroll up"
                            : "endResponseScroll down");
        };
        h.dismissResponseAssistant = record("dismissResponseAssistant");
    }

    // Gives the four shortcuts that have no default a combination, Ctrl+Alt+1 to Ctrl+Alt+4.
    // Without one, a press sent through the backend does not reach their action.
    void assignTheUnassigned()
    {
        const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
        m_registry->setCombination(Shortcuts::triggerTestAlert,
                                   QKeyCombination(ctrlAlt, Qt::Key_1));
        m_registry->setCombination(Shortcuts::openSettings, QKeyCombination(ctrlAlt, Qt::Key_2));
        m_registry->setCombination(Shortcuts::dismissAlert, QKeyCombination(ctrlAlt, Qt::Key_3));
        m_registry->setCombination(Shortcuts::snoozeAlert5m, QKeyCombination(ctrlAlt, Qt::Key_4));
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row, so no row sees
    // the combinations or calls of the one before.
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        m_defaults = std::make_unique<UserDefaults>(m_home->configHome() + "/defaults.json");
        m_calls.clear();
        startRegistry();
    }

    // Takes things down in the reverse order of init(), so that the registry is gone before the
    // settings it refers to, and the settings before the home that holds their file.
    void cleanup()
    {
        m_handlers.reset();
        m_registry.reset();
        m_defaults.reset();
        m_home.reset();
    }

    void freshInstallationHasTheDefaults()
    {
        // The order matters here, since the names are compared as a list with what the registry
        // returns. An empty text stands for a shortcut that starts without a combination.
        const QList<std::pair<QString, QString>> expected {
            {"triggerTestAlert", ""},
            {"openSettings", ""},
            {"dismissAlert", ""},
            {"snoozeAlert5m", ""},
            {"responseAssistantTrigger", "Ctrl+Alt+Shift+W"},
            {"responseAssistantSecondaryAction", "Ctrl+Alt+Shift+E"},
            {"responseAssistantTertiaryAction", "Ctrl+Alt+Shift+R"},
            {"responseAssistantCollapse", "F17"},
            {"responseAssistantSteering", "Ctrl+Alt+Shift+T"},
            {"responseAssistantPreviousGeneration", "Ctrl+Alt+Shift+Left"},
            {"responseAssistantNextGeneration", "Ctrl+Alt+Shift+Right"},
            {"responseAssistantScrollUp", "Ctrl+Alt+Shift+Up"},
            {"responseAssistantScrollDown", "Ctrl+Alt+Shift+Down"},
        };
        QStringList names;
        for (const auto &[name, text] : expected) {
            names << name;
            // A missing text is turned into an empty one, so both forms of "nothing assigned"
            // match the empty entries above.
            QCOMPARE(m_registry->displayText(name).value_or(QString()), text);
        }
        QCOMPARE(m_registry->names(), names);
        // Thirteen names less the four without a combination leaves nine that are bound on the
        // backend.
        QCOMPARE(m_backend->bindings.size(), 9);
    }

    // Covers two kinds of change: a combination given to a shortcut that had none, and a default
    // taken away.
    void assignedCombinationSurvivesARestart()
    {
        const QKeyCombination combination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_S);
        m_registry->setCombination(Shortcuts::snoozeAlert5m, combination);
        m_registry->setCombination(Shortcuts::responseAssistantCollapse, std::nullopt);
        // The new registry reads from the same UserDefaults object, so this checks what the
        // registry stores there and reads back, not a fresh load of the file from disk.
        startRegistry();
        QCOMPARE(m_registry->combination(Shortcuts::snoozeAlert5m),
                 std::make_optional(combination));
        // A cleared shortcut must stay cleared. If clearing merely dropped the stored value, the
        // restart would bring back the default F17.
        QCOMPARE(m_registry->combination(Shortcuts::responseAssistantCollapse), std::nullopt);
        // A shortcut nobody touched still has its default, so storing the two changes did not
        // disturb the others.
        QCOMPARE(m_registry->combination(Shortcuts::responseAssistantTrigger),
                 std::make_optional(QKeyCombination(ctrlAltShift, Qt::Key_W)));
    }

    // Each row gives the calls expected on press and, separately, on release. Only the two scroll
    // shortcuts act on release, because scrolling lasts as long as the key is held; for the others
    // the empty list asserts that letting go does nothing.
    void eachShortcutReachesItsAction_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("onPress");
        QTest::addColumn<QStringList>("onRelease");

        QTest::newRow("test alert")
            << Shortcuts::triggerTestAlert << QStringList {"presentTestAlert"} << QStringList();
        QTest::newRow("settings") << Shortcuts::openSettings << QStringList {"showSettings"}
                                  << QStringList();
        QTest::newRow("dismiss") << Shortcuts::dismissAlert << QStringList {"dismissAlert"}
                                 << QStringList();
        // Snoozing expects the same call as dismissing, so the two shortcuts cannot be told apart
        // by their effect.
        QTest::newRow("snooze closes like dismiss")
            << Shortcuts::snoozeAlert5m << QStringList {"dismissAlert"} << QStringList();
        QTest::newRow("slot 1") << Shortcuts::responseAssistantTrigger << QStringList {"trigger 1"}
                                << QStringList();
        QTest::newRow("slot 2") << Shortcuts::responseAssistantSecondaryAction
                                << QStringList {"trigger 2"} << QStringList();
        QTest::newRow("slot 3") << Shortcuts::responseAssistantTertiaryAction
                                << QStringList {"trigger 3"} << QStringList();
        QTest::newRow("steering") << Shortcuts::responseAssistantSteering
                                  << QStringList {"toggleSteering"} << QStringList();
        QTest::newRow("previous") << Shortcuts::responseAssistantPreviousGeneration
                                  << QStringList {"showPreviousGeneration"} << QStringList();
        QTest::newRow("next") << Shortcuts::responseAssistantNextGeneration
                              << QStringList {"showNextGeneration"} << QStringList();
        QTest::newRow("scroll up")
            << Shortcuts::responseAssistantScrollUp << QStringList {"scrollResponseUp"}
            << QStringList {"endResponseScroll up"};
        QTest::newRow("scroll down")
            << Shortcuts::responseAssistantScrollDown << QStringList {"scrollResponseDown"}
            << QStringList {"endResponseScroll down"};
        QTest::newRow("collapse") << Shortcuts::responseAssistantCollapse
                                  << QStringList {"dismissResponseAssistant"} << QStringList();
    }

    void eachShortcutReachesItsAction()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, onPress);
        QFETCH(QStringList, onRelease);

        recordEveryAction();
        // Needed for the four rows whose shortcut has no default; the remaining rows use the
        // combinations they start with.
        assignTheUnassigned();
        m_backend->press(name);
        QCOMPARE(m_calls, onPress);
        // Emptied between the two halves so that the release is judged alone. For "scroll up" the
        // list holds "scrollResponseUp" after the press and must hold just "endResponseScroll up"
        // after the release.
        m_calls.clear();
        m_backend->release(name);
        QCOMPARE(m_calls, onRelease);
    }

    void unassignedShortcutsDoNothingOnAFreshInstallation()
    {
        recordEveryAction();
        for (const QString &name : {Shortcuts::triggerTestAlert, Shortcuts::openSettings,
                                    Shortcuts::dismissAlert, Shortcuts::snoozeAlert5m})
            m_backend->press(name);
        QVERIFY(m_calls.isEmpty());
        // The counter-check: a shortcut with a default does get through, so the empty list above
        // is not the result of recorders or a backend that do not work at all.
        m_backend->press(Shortcuts::responseAssistantTrigger);
        QCOMPARE(m_calls, QStringList {"trigger 1"});
    }

    // No action is set here, so each handler finds nothing to call and must log that instead of
    // failing.
    void shortcutWithoutItsServiceSaysSo()
    {
        LogCapture log;
        assignTheUnassigned();
        m_backend->press(Shortcuts::openSettings);
        m_backend->press(Shortcuts::snoozeAlert5m);
        m_backend->press(Shortcuts::responseAssistantScrollUp);
        m_backend->release(Shortcuts::responseAssistantScrollUp);
        // Three shortcuts give four lines, because the scroll shortcut reports once for the press
        // and once for the release.
        QCOMPARE(log.messages(QStringLiteral("GlobalShortcuts")),
                 (QStringList {"Global shortcut openSettings: no settings window to act on yet",
                               "Global shortcut snoozeAlert5m: no alert presenter to act on yet",
                               "Global shortcut responseAssistantScrollUp: no response assistant "
                               "to act on yet",
                               "Global shortcut responseAssistantScrollUp: no response assistant "
                               "to act on yet"}));
    }

    // Follows the held set through overlapping keys: {up} after the first press, still {up} when
    // "down" is released without a press, {up, down} while both are held, {up} again once "down"
    // is let go, and empty at the end. A release that stopped all scrolling would fail at the
    // second step.
    void scrollStopsOnlyForTheReleasedDirection()
    {
        FakeScrollController scroll;
        m_handlers->scrollResponseUp = [&] { scroll.scroll(ResponseAssistantScrollDirection::up); };
        m_handlers->scrollResponseDown = [&] {
            scroll.scroll(ResponseAssistantScrollDirection::down);
        };
        m_handlers->endResponseScroll = [&](ResponseAssistantScrollDirection d) {
            scroll.endScroll(d);
        };
        using Held = QSet<ResponseAssistantScrollDirection>;
        const auto up = ResponseAssistantScrollDirection::up;

        m_backend->press(Shortcuts::responseAssistantScrollUp);
        QCOMPARE(scroll.held, Held {up});
        // Down released without ever being pressed, then pressed and released.
        m_backend->release(Shortcuts::responseAssistantScrollDown);
        QCOMPARE(scroll.held, Held {up});
        m_backend->press(Shortcuts::responseAssistantScrollDown);
        m_backend->release(Shortcuts::responseAssistantScrollDown);
        QCOMPARE(scroll.held, Held {up});
        m_backend->release(Shortcuts::responseAssistantScrollUp);
        QCOMPARE(scroll.held, Held());
    }

    void snoozeShortcutClosesTheAlertForGood()
    {
        ManualClock clock;
        FakePresenter presenter(clock);
        // This is the one action connected, so the shortcut has to close the alert through it; had
        // it needed another action, the alert would still be showing.
        m_handlers->dismissAlert = [&] { presenter.dismiss(); };
        assignTheUnassigned();

        presenter.present();
        m_backend->press(Shortcuts::snoozeAlert5m);
        QVERIFY(!presenter.showing);
        // Goes just past five minutes, when a five-minute snooze would have fired, and then
        // another hour on to catch a longer one.
        clock.advance(5min + 1s);
        clock.advance(1h);
        QVERIFY(!presenter.showing);
        // One presentation in total and no timer left on the clock: the alert neither came back
        // nor is due to.
        QCOMPARE(presenter.presented, 1);
        QCOMPARE(clock.activeTimerCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestGlobalShortcutHandlers)
#include "tst_GlobalShortcutHandlers.moc"
