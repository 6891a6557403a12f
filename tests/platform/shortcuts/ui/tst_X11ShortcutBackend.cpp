// The X11 backend against a private Xvfb, with xdotool pressing the keys.

#include "platform/defaults/UserDefaults.h"
#include "platform/shortcuts/ShortcutRegistry.h"
#include "platform/shortcuts/ui/X11ShortcutBackend.h"
#include "support/IsolatedHome.h"
#include "support/LogCapture.h"
#include "support/XvfbServer.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

using namespace quenrow;
using namespace quenrow::test;

namespace {

const QString shortcut = QStringLiteral("demo");
// Pressed after events that must not fire: once it arrives, they have too.
const QString barrier = QStringLiteral("barrier");
const Qt::KeyboardModifiers ctrlAltShift =
    Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;

// Another X client, to hold a combination before the backend asks for it.
class OtherClient
{
public:
    // The temporary byte array lives until the end of the full expression, so the pointer is valid
    // for the whole xcb_connect call.
    explicit OtherClient(const QString &display)
        : m_connection(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    { }
    // The server drops a client's grabs when its connection closes, so a combination held by this
    // client is free again once the object is gone.
    ~OtherClient() { xcb_disconnect(m_connection); }

    // Grabs W (Ctrl+Alt+Shift, no lock keys); true when the server granted it.
    bool grabCtrlAltShiftW()
    {
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(m_connection);
        // The keysym of a Latin-1 letter equals its character code, so 'w' can be passed directly.
        // The result is an allocated list of keycodes, of which the first is used.
        xcb_keycode_t *keycodes = xcb_key_symbols_get_keycode(symbols, 'w');
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        // Mod1 is Alt by the usual X convention. The mask is 4 + 8 + 1 = 13, and a grab matches
        // exactly these modifiers.
        const uint16_t mods = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT;
        // The checked request waits for the server's answer. A null error means the grab was
        // granted; a combination that another client already holds on the root window gives an
        // error instead.
        xcb_generic_error_t *error =
            xcb_request_check(m_connection,
                              xcb_grab_key_checked(m_connection, 1, root, mods, keycodes[0],
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const bool granted = error == nullptr;
        free(error);
        free(keycodes);
        xcb_key_symbols_free(symbols);
        return granted;
    }

    // Puts `keysym` on a keycode that has none, as a user's keymap tool would, and
    // waits until the server has done it.
    bool mapOnSpareKeycode(xcb_keysym_t keysym)
    {
        const xcb_setup_t *setup = xcb_get_setup(m_connection);
        const int first = setup->min_keycode;
        // Both ends are included: keycodes 8 to 255 make 255 - 8 + 1 = 248.
        const int count = setup->max_keycode - first + 1;
        xcb_get_keyboard_mapping_reply_t *mapping = xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, first, count), nullptr);
        // The reply is one flat array with a row of this many keysyms for each keycode. With 7 per
        // row and a first keycode of 8, the row of keycode 10 starts at index (10 - 8) * 7 = 14.
        const int perKeycode = mapping->keysyms_per_keycode;
        const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(mapping);
        bool mapped = false;
        // Searches from the highest keycode down and stops at the first one changed successfully.
        // If the server refuses a change, the loop goes on to the next free keycode, and false is
        // returned when none is left.
        for (int keycode = first + count - 1; keycode >= first && !mapped; --keycode) {
            const xcb_keysym_t *row = symbols + (keycode - first) * perKeycode;
            // Zero is the keysym for "no symbol", so one non-zero entry means the keycode is in
            // use and must be left alone.
            if (std::any_of(row, row + perKeycode, [](xcb_keysym_t s) { return s != 0; }))
                continue;
            // The new row keeps the width of the existing table. Only its first column is filled,
            // which is the key pressed without Shift.
            std::vector<xcb_keysym_t> newRow(perKeycode, 0);
            newRow[0] = keysym;
            xcb_generic_error_t *error =
                xcb_request_check(m_connection,
                                  xcb_change_keyboard_mapping_checked(m_connection, 1, keycode,
                                                                      perKeycode, newRow.data()));
            mapped = error == nullptr;
            free(error);
        }
        // The symbols pointer refers to memory inside this reply, so it can be freed only after
        // the loop.
        free(mapping);
        return mapped;
    }

private:
    xcb_connection_t *m_connection;
};

} // namespace

// The xdotool process presses keys on the private server, the backend's grabs pick them up, and
// the registry's callbacks raise the counters. Events arrive through the event loop, so a test
// waits with QTRY_COMPARE for what should happen and calls settle() before checking that nothing
// more did.
class TestX11ShortcutBackend : public QObject
{
    Q_OBJECT

private:
    // Declared first and so destroyed last, after the connections that the other members hold to
    // it.
    std::unique_ptr<XvfbServer> m_xvfb;
    // The server resets, keymap and all, whenever its last client leaves.
    std::unique_ptr<OtherClient> m_keepAlive;
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<ShortcutRegistry> m_registry;
    // Owned by the registry once startBackend() has handed it over; valid as long as that registry
    // lives.
    X11ShortcutBackend *m_backend = nullptr;
    int m_down = 0;
    int m_up = 0;
    // Runs on across tests, unlike the two counters above. settle() compares it with the value it
    // read just before, so it needs no reset.
    int m_barrierUps = 0;

    void xdotool(const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set for the child process alone, so the keys go to the private server and not to the
        // desktop the test was started from.
        env.insert(QStringLiteral("DISPLAY"), m_xvfb->display());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("xdotool"), arguments);
        QVERIFY(process.waitForFinished(10000));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    }

    // Declares both shortcuts and attaches their callbacks before the backend is set, so
    // setBackend() meets a complete registry. Any problem with a combination can be read from the
    // registry as soon as this returns.
    void startBackend(QKeyCombination combination)
    {
        m_registry = std::make_unique<ShortcutRegistry>(*m_defaults);
        m_registry->declare(shortcut, QStringLiteral("Demo"), combination);
        m_registry->onKeyDown(shortcut, this, [this] { ++m_down; });
        m_registry->onKeyUp(shortcut, this, [this] { ++m_up; });
        m_registry->declare(barrier, QStringLiteral("Barrier"),
                            QKeyCombination(ctrlAltShift, Qt::Key_B));
        m_registry->onKeyUp(barrier, this, [this] { ++m_barrierUps; });
        auto backend = std::make_unique<X11ShortcutBackend>(m_xvfb->display().toLocal8Bit());
        QVERIFY(backend->isConnected());
        m_backend = backend.get();
        m_registry->setBackend(std::move(backend));
    }

    // The server delivers events in the order they came: once a press that does
    // fire is through, every earlier one is.
    void settle()
    {
        // Read before the press, so that with 4 earlier barriers the wait is for exactly the
        // fifth.
        const int before = m_barrierUps;
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+shift+b")});
        QTRY_COMPARE(m_barrierUps, before + 1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips all tests of the class, which is why the tools are looked
        // for here and not in each test.
        if (!XvfbServer::available())
            QSKIP("Xvfb is not installed");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
        m_xvfb = std::make_unique<XvfbServer>();
        QVERIFY(m_xvfb->start());
        m_keepAlive = std::make_unique<OtherClient>(m_xvfb->display());
    }

    // The home, registry and counters are new for each test, but the server is not: its keymap and
    // lock keys stay as the previous test left them.
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        m_defaults = std::make_unique<UserDefaults>(m_home->configHome() + "/defaults.json");
        m_down = 0;
        m_up = 0;
    }

    void cleanup()
    {
        // Takes the backend and its grabs with it, so the next test can ask for the same
        // combination.
        m_registry.reset();
        m_defaults.reset();
        m_home.reset();
    }

    void keyPressGivesOneDownAndOneUp_data()
    {
        QTest::addColumn<QKeyCombination>("combination");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QStringList>("locks");

        const QKeyCombination w(ctrlAltShift, Qt::Key_W);
        QTest::newRow("no lock keys") << w << "ctrl+alt+shift+w" << QStringList();
        // A lock key that is on adds its own modifier bit to each event, and an X grab matches
        // modifiers exactly. A grab for Ctrl+Alt+Shift+W alone would miss this press, so these
        // rows require the backend to cover the lock states too.
        QTest::newRow("caps lock on") << w << "ctrl+alt+shift+w" << QStringList {"Caps_Lock"};
        QTest::newRow("num lock on") << w << "ctrl+alt+shift+w" << QStringList {"Num_Lock"};
        QTest::newRow("both locks on")
            << w << "ctrl+alt+shift+w" << QStringList {"Caps_Lock", "Num_Lock"};
        QTest::newRow("arrow key")
            << QKeyCombination(ctrlAltShift, Qt::Key_Up) << "ctrl+alt+shift+Up" << QStringList();
        QTest::newRow("super") << QKeyCombination(Qt::MetaModifier | Qt::AltModifier, Qt::Key_K)
                               << "super+alt+k" << QStringList();
    }

    void keyPressGivesOneDownAndOneUp()
    {
        QFETCH(QKeyCombination, combination);
        QFETCH(QString, keys);
        QFETCH(QStringList, locks);

        startBackend(combination);
        for (const QString &lock : locks)
            xdotool({QStringLiteral("key"), lock});
        xdotool({QStringLiteral("key"), keys});
        QTRY_COMPARE(m_up, 1);
        // The wait above ends at the first release. Settling gives a surplus event, such as a
        // second report of the same press, time to arrive before the counts are compared.
        settle();
        // Pressing each lock key again turns it off, because the next test uses the same server.
        // This comes before the last comparisons, since a failed one leaves the function.
        for (const QString &lock : locks)
            xdotool({QStringLiteral("key"), lock});
        QCOMPARE(m_down, 1);
        QCOMPARE(m_up, 1);
    }

    void heldKeyGivesOneDownAndOneUp_data()
    {
        // With detectable auto-repeat the server sends repeated presses and a single release at
        // the end. Without it each repeat is a release followed by a press, and the backend has to
        // recognise such a pair as a key still held.
        QTest::addColumn<bool>("detectableAutoRepeat");
        QTest::newRow("server marks repeats") << true;
        QTest::newRow("backend pairs repeats") << false;
    }

    void heldKeyGivesOneDownAndOneUp()
    {
        QFETCH(bool, detectableAutoRepeat);
        startBackend(QKeyCombination(ctrlAltShift, Qt::Key_W));
        m_backend->setDetectableAutoRepeat(detectableAutoRepeat);
        QCOMPARE(m_backend->hasDetectableAutoRepeat(), detectableAutoRepeat);
        xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+shift+w")});
        QTRY_COMPARE(m_down, 1);
        // Past the server's auto-repeat delay (660 ms), so repeats come in.
        QTest::qWait(1000);
        // At least one repeat has come in by now, and none of them may be reported as a release.
        QCOMPARE(m_up, 0);
        xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl+alt+shift+w")});
        QTRY_COMPARE(m_up, 1);
        settle();
        QCOMPARE(m_down, 1);
    }

    void otherCombinationsDoNotFire()
    {
        startBackend(QKeyCombination(ctrlAltShift, Qt::Key_W));
        // One press lacks Shift, the other has the right modifiers with a different key.
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+w"),
                 QStringLiteral("ctrl+alt+shift+e")});
        settle();
        QCOMPARE(m_down, 0);
    }

    void newCombinationTakesEffectAtOnce()
    {
        startBackend(QKeyCombination(ctrlAltShift, Qt::Key_W));
        m_registry->setCombination(
            shortcut, QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_K));
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+shift+w")});
        settle();
        QCOMPARE(m_down, 0);
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+k")});
        QTRY_COMPARE(m_up, 1);
        QCOMPARE(m_down, 1);

        // No combination means no grab: the same keys no longer fire, so m_down stays at the 1
        // counted above.
        m_registry->setCombination(shortcut, std::nullopt);
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+k")});
        settle();
        QCOMPARE(m_down, 1);
    }

    void keyMappedLaterIsGrabbedThen()
    {
        // Xvfb's keymap has no F17, the default for collapsing the answer panel.
        LogCapture log;
        // The log capture already exists at this point, because the message is written while the
        // backend is being set.
        startBackend(QKeyCombination(Qt::Key_F17));
        QCOMPARE(m_registry->problem(shortcut),
                 std::make_optional(QStringLiteral("no key on this keyboard produces it")));
        // Expected on most keyboards: said, but not as a warning.
        QVERIFY(log.contains(QStringLiteral("GlobalShortcuts"),
                             QStringLiteral("Global shortcut demo (F17) is unavailable: no key on "
                                            "this keyboard produces it"),
                             QtInfoMsg));

        // The temporary client disconnects at the end of this statement. The new mapping survives
        // because m_keepAlive is still connected, and F17 stays mapped for later tests.
        QVERIFY(OtherClient(m_xvfb->display()).mapOnSpareKeycode(0xffce)); // F17
        // Nothing calls the registry here: the backend has to notice the keymap change by itself
        // through the event loop, make the grab and clear the problem.
        QTRY_COMPARE(m_registry->problem(shortcut), std::nullopt);
        xdotool({QStringLiteral("key"), QStringLiteral("F17")});
        QTRY_COMPARE(m_up, 1);
        QCOMPARE(m_down, 1);
    }

    void combinationHeldByAnotherProgramIsLogged()
    {
        OtherClient other(m_xvfb->display());
        QVERIFY(other.grabCtrlAltShiftW());
        LogCapture log;
        startBackend(QKeyCombination(ctrlAltShift, Qt::Key_W));
        // A warning, unlike the missing key above, which is logged as information.
        QVERIFY(log.contains(QStringLiteral("GlobalShortcuts"),
                             QStringLiteral("Global shortcut demo (Ctrl+Alt+Shift+W) is "
                                            "unavailable: another program holds this "
                                            "combination"),
                             QtWarningMsg));
        QCOMPARE(m_registry->problem(shortcut),
                 std::make_optional(QStringLiteral("another program holds this combination")));
    }

    void grabsEndWithTheBackend()
    {
        startBackend(QKeyCombination(ctrlAltShift, Qt::Key_W));
        OtherClient other(m_xvfb->display());
        // The refusal proves that the backend really holds the combination; without it, the
        // success after the reset would show nothing.
        QVERIFY(!other.grabCtrlAltShiftW());
        m_registry.reset();
        QVERIFY(other.grabCtrlAltShiftW());
    }
};

QTEST_GUILESS_MAIN(TestX11ShortcutBackend)
#include "tst_X11ShortcutBackend.moc"
