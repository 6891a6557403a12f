/*
 * Drives the recorder widget with simulated keys and checks that the registry, the editor and the
 * message agree afterwards. Before each test, init() builds a registry with two shortcuts, alpha
 * with a default and beta with none, on a defaults file in an isolated home, and gives it a fake
 * backend. Tests type into the recorder's editor, then compare the stored combination with what is
 * shown. The fake backend is used to refuse a combination and to list which shortcuts are bound at
 * a given moment.
 */
#include "platform/defaults/UserDefaults.h"
#include "platform/shortcuts/ShortcutRegistry.h"
#include "platform/shortcuts/ui/ShortcutRecorder.h"
#include "support/FakeShortcutBackend.h"
#include "support/IsolatedHome.h"

#include <QApplication>
#include <QKeySequenceEdit>
#include <QTest>

#include <memory>

using namespace quenrow;
using namespace quenrow::test;

namespace {

const QString alpha = QStringLiteral("alpha");
const QString beta = QStringLiteral("beta");
const Qt::KeyboardModifiers ctrlAltShift =
    Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
const QKeyCombination alphaDefault(ctrlAltShift, Qt::Key_W);

using Combination = std::optional<QKeyCombination>;

} // namespace

class TestShortcutRecorder : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<ShortcutRegistry> m_registry;
    // Not owned: the registry takes the backend in init(), so this pointer is good only until
    // cleanup() resets the registry.
    FakeShortcutBackend *m_backend = nullptr;

    QKeySequence shown(const ShortcutRecorder &recorder) const
    {
        return recorder.editor()->keySequence();
    }

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        m_defaults = std::make_unique<UserDefaults>(m_home->configHome() + "/defaults.json");
        m_registry = std::make_unique<ShortcutRegistry>(*m_defaults);
        m_registry->declare(alpha, QStringLiteral("M1 Answer"), alphaDefault);
        m_registry->declare(beta, QStringLiteral("Trigger test alert"), std::nullopt);
        auto backend = std::make_unique<FakeShortcutBackend>();
        // The raw pointer has to be taken before the move, which leaves the unique_ptr empty.
        m_backend = backend.get();
        m_registry->setBackend(std::move(backend));
    }

    void cleanup()
    {
        // Torn down in the reverse order of init(): the registry was built on the defaults, and
        // the defaults on a file inside the home.
        m_registry.reset();
        m_defaults.reset();
        m_home.reset();
    }

    void freshRecorderShowsTheStoredCombination()
    {
        ShortcutRecorder assigned(*m_registry, alpha, QStringLiteral("M1 Answer"));
        ShortcutRecorder empty(*m_registry, beta, QStringLiteral("Trigger test alert"));
        QCOMPARE(shown(assigned), QKeySequence(alphaDefault));
        QVERIFY(shown(empty).isEmpty());
        QCOMPARE(empty.title(), "Trigger test alert");
        QVERIFY(empty.message().isEmpty());
    }

    void recordedCombinationIsStoredOrRefused_data()
    {
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<Combination>("stored");
        QTest::addColumn<QString>("message");

        const auto ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
        QTest::newRow("with modifiers") << Qt::Key_K << Qt::KeyboardModifiers(ctrlAlt)
                                        << Combination(QKeyCombination(ctrlAlt, Qt::Key_K)) << "";
        QTest::newRow("super") << Qt::Key_K << Qt::KeyboardModifiers(Qt::MetaModifier)
                               << Combination(QKeyCombination(Qt::MetaModifier, Qt::Key_K)) << "";
        QTest::newRow("function key alone") << Qt::Key_F5 << Qt::KeyboardModifiers()
                                            << Combination(QKeyCombination(Qt::Key_F5)) << "";
        QTest::newRow("plain letter") << Qt::Key_K << Qt::KeyboardModifiers() << Combination()
                                      << "Add Ctrl, Alt or Super to this key.";
        // Shift with a letter is ordinary typing, so it is refused with the same message as the
        // bare letter.
        QTest::newRow("shift is not enough")
            << Qt::Key_K << Qt::KeyboardModifiers(Qt::ShiftModifier) << Combination()
            << "Add Ctrl, Alt or Super to this key.";
        // Ctrl+Alt+Shift+W is the default of alpha, while the recorder edits beta. The refusal
        // therefore names alpha by its title, "M1 Answer".
        QTest::newRow("taken by another shortcut")
            << Qt::Key_W << Qt::KeyboardModifiers(ctrlAltShift) << Combination()
            << "Already used by “M1 Answer”.";
        QTest::newRow("key without a name")
            << Qt::Key_VolumeUp << Qt::KeyboardModifiers(Qt::ControlModifier) << Combination()
            << "This key cannot be used for a global shortcut.";
    }

    void recordedCombinationIsStoredOrRefused()
    {
        QFETCH(Qt::Key, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(Combination, stored);
        QFETCH(QString, message);

        ShortcutRecorder recorder(*m_registry, beta, QStringLiteral("Trigger test alert"));
        // The events go straight to the editor, so the recorder need not be shown or have focus
        // here.
        QTest::keyClick(recorder.editor(), key, modifiers);
        QCOMPARE(m_registry->combination(beta), stored);
        QCOMPARE(recorder.message(), message);
        // After a refusal the editor goes back to what is stored, which for beta is nothing, and
        // does not keep the rejected keys on display.
        QCOMPARE(shown(recorder), stored ? QKeySequence(*stored) : QKeySequence());
        // Survives a restart of the app.
        QCOMPARE(ShortcutRegistry(*m_defaults).combination(beta), std::nullopt);
        // A second registry on the same defaults stands in for the next start. As the line above
        // shows, a name that has not been declared yields nothing even if a combination was saved,
        // so beta is declared before it is read.
        ShortcutRegistry restarted(*m_defaults);
        restarted.declare(beta, QString(), std::nullopt);
        QCOMPARE(restarted.combination(beta), stored);
    }

    void escapeKeepsAndBackspaceClears()
    {
        ShortcutRecorder recorder(*m_registry, alpha, QStringLiteral("M1 Answer"));
        QTest::keyClick(recorder.editor(), Qt::Key_Escape);
        QCOMPARE(m_registry->combination(alpha), Combination(alphaDefault));
        // Cleared is a stored state of its own: the result is empty and does not fall back to
        // alpha's default.
        QTest::keyClick(recorder.editor(), Qt::Key_Backspace);
        QCOMPARE(m_registry->combination(alpha), Combination());
        QVERIFY(shown(recorder).isEmpty());

        // The reset goes through the registry, not the widget, so the next check shows that an
        // open recorder follows changes made elsewhere.
        m_registry->reset({alpha});
        QCOMPARE(shown(recorder), QKeySequence(alphaDefault));
        // Clearing the editor from code must reach the registry just as Backspace does.
        recorder.editor()->clear();
        QCOMPARE(m_registry->combination(alpha), Combination());
    }

    void showsWhyTheCombinationDoesNotWork()
    {
        ShortcutRecorder recorder(*m_registry, alpha, QStringLiteral("M1 Answer"));
        m_backend->refuse(alpha, QStringLiteral("another program holds this combination"));
        // The backend's reason is turned into a sentence: first letter raised, full stop added.
        QCOMPARE(recorder.message(), "Another program holds this combination.");
        QTest::keyClick(recorder.editor(), Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(recorder.message().isEmpty());
    }

    void listeningReleasesTheGrabs()
    {
        ShortcutRecorder recorder(*m_registry, beta, QStringLiteral("Trigger test alert"));
        recorder.show();
        recorder.activateWindow();
        // Focus is given only in an active window, so the focus checks below would mean nothing
        // before this.
        QVERIFY(QTest::qWaitForWindowActive(&recorder));
        // Beta has no combination yet, so alpha alone is bound.
        QCOMPARE(m_backend->boundNames(), QStringList {alpha});

        // Opening the window must not start listening, or merely showing the recorder would
        // release the grabs.
        QVERIFY(!recorder.editor()->hasFocus());

        QTest::mouseClick(recorder.editor(), Qt::LeftButton);
        QTRY_VERIFY(recorder.editor()->hasFocus());
        // The combination being recorded may be one the app itself holds.
        QVERIFY(m_backend->bindings.isEmpty());
        // F6 is accepted without modifiers. Recording it ends listening, drops the focus and binds
        // the shortcuts again, now with beta among them.
        QTest::keyClick(recorder.editor(), Qt::Key_F6);
        QVERIFY(!recorder.editor()->hasFocus());
        // The extra parentheses keep the preprocessor from taking the comma inside the braces as a
        // macro argument separator.
        QCOMPARE(m_backend->boundNames(), (QStringList {alpha, beta}));
    }
};

QTEST_MAIN(TestShortcutRecorder)
#include "tst_ShortcutRecorder.moc"
