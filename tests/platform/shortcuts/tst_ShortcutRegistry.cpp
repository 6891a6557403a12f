/*
 * Checks how the shortcut registry turns declared defaults and stored values into the bindings it
 * hands to a backend, and how presses come back to the handlers. init() gives each test a new home
 * directory, and restart() rebuilds defaults, registry and fake backend over the same file, which
 * is how the tests see what was saved. The fake is driven by direct calls, so results are checked
 * right after them, without waiting.
 */
#include "platform/defaults/UserDefaults.h"
#include "platform/shortcuts/ShortcutRegistry.h"
#include "support/FakeShortcutBackend.h"
#include "support/IsolatedHome.h"
#include "support/LogCapture.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using namespace quenrow;
using namespace quenrow::test;

namespace {

const QString alphaName = QStringLiteral("alpha");
const QString betaName = QStringLiteral("beta");
const QString gammaName = QStringLiteral("gamma");

const QKeyCombination ctrlAltShiftW(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier,
                                    Qt::Key_W);
const QKeyCombination ctrlAltK(Qt::ControlModifier | Qt::AltModifier, Qt::Key_K);
const QKeyCombination f17(Qt::Key_F17);

using Combination = std::optional<QKeyCombination>;

// The three names cover the starting cases: a default with modifiers, no default, and a bare key.
// A new registry therefore binds alpha and gamma. The sharing test also counts on alpha coming
// before gamma.
void declareAll(ShortcutRegistry &registry)
{
    registry.declare(alphaName, QStringLiteral("Alpha"), ctrlAltShiftW);
    registry.declare(betaName, QStringLiteral("Beta"), std::nullopt);
    registry.declare(gammaName, QStringLiteral("Gamma"), f17);
}

} // namespace

class TestShortcutRegistry : public QObject
{
    Q_OBJECT

private:
    // The members are declared in order of dependence: the registry refers to the defaults, whose
    // file lies in the home directory. cleanup() resets them in reverse.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<ShortcutRegistry> m_registry;
    // Owned by m_registry and replaced by restart(), so its call count and bindings start anew
    // there.
    FakeShortcutBackend *m_backend = nullptr;

    QString defaultsPath() const { return m_home->configHome() + QStringLiteral("/defaults.json"); }

    // Simulates a new program start on the same defaults file. The old registry has to go first,
    // because it refers to the UserDefaults object that the next assignment destroys. Names are
    // declared before the backend is set, so the backend meets a complete registry.
    void restart()
    {
        m_registry.reset();
        m_defaults = std::make_unique<UserDefaults>(defaultsPath());
        m_registry = std::make_unique<ShortcutRegistry>(*m_defaults);
        declareAll(*m_registry);
        auto backend = std::make_unique<FakeShortcutBackend>();
        m_backend = backend.get();
        m_registry->setBackend(std::move(backend));
    }

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        restart();
    }
    void cleanup()
    {
        m_registry.reset();
        m_defaults.reset();
        m_home.reset();
    }

    void combinationsSurviveARestart_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Combination>("assigned");
        QTest::addColumn<QString>("storedText");

        QTest::newRow("unassigned gets one") << betaName << Combination(ctrlAltK) << "Ctrl+Alt+K";
        QTest::newRow("default replaced") << alphaName << Combination(ctrlAltK) << "Ctrl+Alt+K";
        // A cleared combination is stored as an empty text. Removing the key instead would bring
        // the default back at the next start.
        QTest::newRow("default cleared stays cleared") << alphaName << Combination() << "";
        QTest::newRow("key without modifier") << betaName << Combination(f17) << "F17";
        QTest::newRow("arrow with all four modifiers")
            << betaName
            << Combination(QKeyCombination(Qt::MetaModifier | Qt::ControlModifier | Qt::AltModifier
                                               | Qt::ShiftModifier,
                                           Qt::Key_Left))
            << "Meta+Ctrl+Alt+Shift+Left";
    }

    void combinationsSurviveARestart()
    {
        QFETCH(QString, name);
        QFETCH(Combination, assigned);
        QFETCH(QString, storedText);

        // The spy watches the registry that restart() destroys, so its count is read before that.
        QSignalSpy changed(m_registry.get(), &ShortcutRegistry::combinationChanged);
        m_registry->setCombination(name, assigned);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m_registry->combination(name), assigned);
        QCOMPARE(m_defaults->value(ShortcutRegistry::defaultsKey(name)), QVariant(storedText));

        restart();
        QCOMPARE(m_registry->combination(name), assigned);
        // An empty stored text stands for no combination, which displayText() reports as nullopt
        // and not as an empty string.
        QCOMPARE(m_registry->displayText(name),
                 storedText.isEmpty() ? std::nullopt : std::make_optional(storedText));
    }

    void freshRegistryHoldsTheDefaults()
    {
        QCOMPARE(m_registry->names(), (QStringList {alphaName, betaName, gammaName}));
        QCOMPARE(m_registry->combination(alphaName), Combination(ctrlAltShiftW));
        QCOMPARE(m_registry->combination(betaName), Combination());
        QCOMPARE(m_registry->displayText(alphaName),
                 std::make_optional(QStringLiteral("Ctrl+Alt+Shift+W")));
        QCOMPARE(m_registry->displayText(betaName), std::nullopt);
        // Nothing is written until the user changes something.
        QVERIFY(m_defaults->keys().isEmpty());
        // The name beta is known to the registry but has nothing to bind, so the backend does not
        // see it.
        QCOMPARE(m_backend->boundNames(), (QStringList {alphaName, gammaName}));
    }

    void resetBringsBackDefaultsOfTheNamesGiven()
    {
        m_registry->setCombination(alphaName, std::nullopt);
        m_registry->setCombination(betaName, ctrlAltK);
        m_registry->setCombination(gammaName, QKeyCombination(Qt::AltModifier, Qt::Key_G));
        // Taken after the three changes above, which may each have rebound, so the difference
        // below belongs to reset() alone.
        const int callsBefore = m_backend->calls;

        m_registry->reset({alphaName, betaName});
        QCOMPARE(m_registry->combination(alphaName), Combination(ctrlAltShiftW));
        QCOMPARE(m_registry->combination(betaName), Combination());
        // The name gamma was not passed to reset(), so it keeps Alt+G although its default is F17.
        QCOMPARE(m_registry->combination(gammaName),
                 Combination(QKeyCombination(Qt::AltModifier, Qt::Key_G)));
        // Resetting removes the stored key and does not write the default out, so the name is back
        // to having nothing saved.
        QVERIFY(!m_defaults->contains(ShortcutRegistry::defaultsKey(alphaName)));
        // One rebinding for the whole reset: the portal opens a session per change.
        QCOMPARE(m_backend->calls, callsBefore + 1);
        QCOMPARE(m_backend->boundNames(), (QStringList {alphaName, gammaName}));
    }

    void unreadableStoredValueFallsBackToItsDefault_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("unknown key name") << QVariant(QStringLiteral("Ctrl+Alt+NoSuchKey"));
        QTest::newRow("unknown modifier") << QVariant(QStringLiteral("Hyper+W"));
        // A number is no combination text, so this row covers a wrong type where the two above
        // cover wrong words.
        QTest::newRow("not a text") << QVariant(42);
    }

    void unreadableStoredValueFallsBackToItsDefault()
    {
        QFETCH(QVariant, stored);
        m_defaults->setValue(ShortcutRegistry::defaultsKey(alphaName), stored);
        // The capture starts after setValue(), which keeps out anything the running registry logs
        // on seeing the new value. The single message counted below comes from the restart.
        LogCapture log;
        restart();
        QCOMPARE(m_registry->combination(alphaName), Combination(ctrlAltShiftW));
        QCOMPARE(log.messages(QStringLiteral("GlobalShortcuts")).size(), 1);
        // Kept for the user to see; recording anew replaces it.
        QCOMPARE(m_defaults->value(ShortcutRegistry::defaultsKey(alphaName)).toString(),
                 stored.toString());
    }

    // Counts changes of state, not events: a second press without a release is ignored, as is a
    // second release. After a full press and release the next press counts again, which takes down
    // from 1 to 2.
    void handlersRunOncePerPressAndRelease()
    {
        int down = 0;
        int up = 0;
        m_registry->onKeyDown(alphaName, this, [&] { ++down; });
        m_registry->onKeyUp(alphaName, this, [&] { ++up; });

        m_backend->press(alphaName);
        m_backend->press(alphaName);
        QCOMPARE(down, 1);
        QCOMPARE(up, 0);
        m_backend->release(alphaName);
        m_backend->release(alphaName);
        QCOMPARE(up, 1);
        m_backend->press(alphaName);
        QCOMPARE(down, 2);
    }

    // Both handlers raise one counter, so either of them firing would fail the test.
    void nameWithoutCombinationNeverFires()
    {
        int calls = 0;
        m_registry->onKeyDown(betaName, this, [&] { ++calls; });
        m_registry->onKeyUp(betaName, this, [&] { ++calls; });
        m_backend->press(betaName);
        m_backend->release(betaName);
        QCOMPARE(calls, 0);
    }

    void handlerEndsWithItsContext()
    {
        int calls = 0;
        auto context = std::make_unique<QObject>();
        m_registry->onKeyDown(alphaName, context.get(), [&] { ++calls; });
        // Destroying the context ends the registration. The lambda touches only the local counter,
        // so a call that still came through would show up as a count of 1.
        context.reset();
        m_backend->press(alphaName);
        QCOMPARE(calls, 0);
    }

    // Once the old combination is unbound, its release may never arrive, so the registry delivers
    // the key-up during the change. The release that follows must not deliver a second one.
    void changingAHeldCombinationEndsThePress()
    {
        int up = 0;
        m_registry->onKeyUp(alphaName, this, [&] { ++up; });
        m_backend->press(alphaName);
        m_registry->setCombination(alphaName, ctrlAltK);
        QCOMPARE(up, 1);
        m_backend->release(alphaName);
        QCOMPARE(up, 1);
    }

    // Recording nests. Two begins need two ends, and the bindings stay empty after the first end
    // because one recording is still open.
    void recordingReleasesEveryCombination()
    {
        m_registry->beginRecording();
        m_registry->beginRecording();
        QVERIFY(m_backend->bindings.isEmpty());
        m_registry->endRecording();
        QVERIFY(m_backend->bindings.isEmpty());
        m_registry->endRecording();
        QCOMPARE(m_backend->boundNames(), (QStringList {alphaName, gammaName}));
    }

    // The later name keeps its assignment but is not bound, and its problem text names the holder
    // by its title, “Alpha”, not by its key.
    void sharedCombinationStaysWithTheFirstName()
    {
        m_registry->setCombination(gammaName, ctrlAltShiftW);
        QCOMPARE(m_backend->boundNames(), (QStringList {alphaName}));
        QCOMPARE(m_registry->problem(gammaName),
                 std::make_optional(QStringLiteral("the combination is also assigned to “Alpha”")));
        // The second argument is left out of the search. Without it, alpha itself would also match
        // this combination.
        QCOMPARE(m_registry->nameUsing(ctrlAltShiftW, alphaName), std::make_optional(gammaName));

        // Clearing alpha frees the combination, and gamma gets bound without being assigned again.
        m_registry->setCombination(alphaName, std::nullopt);
        QCOMPARE(m_backend->boundNames(), (QStringList {gammaName}));
        QCOMPARE(m_registry->problem(gammaName), std::nullopt);
    }

    void refusedCombinationIsLoggedAndReported()
    {
        LogCapture log;
        QSignalSpy problems(m_registry.get(), &ShortcutRegistry::problemChanged);
        // The fake reports the refusal for a binding it already has, as a real backend can do some
        // time after binding.
        m_backend->refuse(alphaName, QStringLiteral("another program holds this combination"));
        QVERIFY(
            log.contains(QStringLiteral("GlobalShortcuts"),
                         QStringLiteral("Global shortcut alpha (Ctrl+Alt+Shift+W) is "
                                        "unavailable: another program holds this combination")));
        QCOMPARE(m_registry->problem(alphaName),
                 std::make_optional(QStringLiteral("another program holds this combination")));
        // Read before the next change, because clearing the problem alters it once more.
        QCOMPARE(problems.count(), 1);

        // A new combination is a new attempt.
        m_registry->setCombination(alphaName, ctrlAltK);
        QCOMPARE(m_registry->problem(alphaName), std::nullopt);
    }

    void outsideChangesOfTheStoreAreFollowed()
    {
        // The second registry has no backend and shares the UserDefaults object with the first.
        // Its change can reach m_registry through the store alone, and has to update both the
        // combination and the bindings there.
        ShortcutRegistry second(*m_defaults);
        declareAll(second);
        second.setCombination(betaName, ctrlAltK);
        QCOMPARE(m_registry->combination(betaName), Combination(ctrlAltK));
        QCOMPARE(m_backend->boundNames(), (QStringList {alphaName, betaName, gammaName}));
    }
};

QTEST_GUILESS_MAIN(TestShortcutRegistry)
#include "tst_ShortcutRegistry.moc"
