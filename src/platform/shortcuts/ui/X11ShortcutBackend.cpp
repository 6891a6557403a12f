/*
 * Serves global shortcuts by grabbing keys on the root window over an X connection of its own.
 * Bindings become keycodes and modifier masks, are grabbed once per state of the lock keys, and
 * are noted in a table that key events are looked up in. Events arrive through a socket notifier
 * or a scheduled drain and end as activated and deactivated signals. A keymap change rebuilds the
 * symbols and masks first and then grabs again, since both the keycodes and the modifier bits may
 * have moved.
 */
#include "platform/shortcuts/ui/X11ShortcutBackend.h"

#include "base/Logging.h"
#include "platform/shortcuts/ui/X11KeySymbols.h"

#include <QHash>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xkbcommon/xkbcommon-keysyms.h>

// xkb.h names a struct member "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcX11Shortcuts, "GlobalShortcuts")

namespace {

// The X protocol's error code for a grab that another client already holds.
constexpr uint8_t badAccess = 10;

// xcb returns replies, errors and events in malloc'ed memory, which must go back through free()
// and not delete.
struct FreeDeleter
{
    void operator()(void *pointer) const { std::free(pointer); }
};
template<typename T>
using XcbPointer = std::unique_ptr<T, FreeDeleter>;

// Packs both values into one hash key. The modifiers fill the low 16 bits, so they cannot run into
// the keycode: keycode 38 with Control (4) gives 38 * 65536 + 4 = 2490372.
quint32 grabKey(xcb_keycode_t keycode, uint16_t modifiers)
{
    return quint32(keycode) << 16 | modifiers;
}

} // namespace

struct X11ShortcutBackend::Private
{
    X11ShortcutBackend *q;
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_key_symbols_t *keySymbols = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;
    // What the server last confirmed. When false, keyReleased has to tell repeats from real
    // releases itself.
    bool detectableAutoRepeat = false;
    // The XKB extension's first event code, when the server has XKB.
    int xkbFirstEvent = -1;
    bool drainScheduled = false;

    // The usual layout, used until readModifierMapping finds the server's own.
    uint16_t altMask = XCB_MOD_MASK_1;
    uint16_t superMask = XCB_MOD_MASK_4;
    uint16_t numLockMask = XCB_MOD_MASK_2;
    uint16_t scrollLockMask = 0;

    // Kept so that a keymap change can grab again without the caller's help.
    QList<ShortcutBinding> bindings;
    // (keycode, modifiers without locks) -> name, and what was grabbed to undo it.
    QHash<quint32, QString> grabs;
    // Holds one entry per lock variant, while `grabs` has one per keycode, because the lock bits
    // are masked out before the lookup.
    std::vector<std::pair<xcb_keycode_t, uint16_t>> grabbed;
    // Names whose last grab failed; regrab compares against it to report changes only.
    QSet<QString> failed;
    // Keys pressed on one of our combinations and not yet released.
    QHash<xcb_keycode_t, QString> down;
    // An event read ahead while pairing an auto-repeat, to be handled next.
    XcbPointer<xcb_generic_event_t> readAhead;

    // The notifier watches the connection's descriptor and the key symbols were allocated on the
    // connection, so both go before it is closed.
    ~Private()
    {
        notifier.reset();
        if (keySymbols)
            xcb_key_symbols_free(keySymbols);
        if (connection)
            xcb_disconnect(connection);
    }

    // xcb_connect returns an object even when it fails, so a non-null pointer alone proves
    // nothing. The error state is also set when a working connection breaks later.
    bool connected() const { return connection && xcb_connection_has_error(connection) == 0; }

    // Masks out lock keys and mouse buttons, which also show up in an event's state. Control with
    // Num Lock on Mod2 is 4 | 16 = 20 and comes out as 4.
    uint16_t significantMask() const
    {
        return XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | altMask | superMask;
    }

    // An empty name lets xcb use the DISPLAY variable. On failure the root, the key symbols and
    // the notifier stay unset, so callers must check connected() before making requests.
    void connect(const QByteArray &display)
    {
        int screenNumber = 0;
        connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
        if (!connected()) {
            qCWarning(lcX11Shortcuts) << "Cannot connect to the X display for global shortcuts";
            return;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        root = screens.data->root;
        // Needed before readModifierMapping, which looks its keysyms up here. Keymap events are
        // selected in between, so a change made after the mapping was read still arrives as an
        // event.
        keySymbols = xcb_key_symbols_alloc(connection);
        setUpXkb();
        readModifierMapping();
        notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection),
                                                     QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, q,
                         [this] { processEvents(); });
    }

    // Also asks for XKB's keymap events: a client that uses XKB gets no core
    // MappingNotify.
    void setUpXkb()
    {
        // This reply belongs to xcb's cache and must not be freed, unlike the ones held in
        // XcbPointer.
        const xcb_query_extension_reply_t *extension =
            xcb_get_extension_data(connection, &xcb_xkb_id);
        if (!extension || !extension->present)
            return;
        const XcbPointer<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
            connection,
            xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
            nullptr));
        if (!use || !use->supported)
            return;
        // Set only once the server has accepted the extension. Until then it is -1, which turns
        // off the XKB branches here and in handle().
        xkbFirstEvent = extension->first_event;
        const uint16_t events =
            XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
        // The two parts that grabs depend on: which symbols a key has and which modifier it sets.
        const uint16_t parts = XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
        const xcb_xkb_select_events_details_t details {};
        xcb_xkb_select_events_aux(connection, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, parts,
                                  parts, &details);
        setDetectableAutoRepeat(true);
    }

    // With the flag on, a held key sends repeated presses and no releases in between. The result
    // is taken from the server's reply and not from `on`, as the server may not support it.
    void setDetectableAutoRepeat(bool on)
    {
        if (xkbFirstEvent < 0)
            return;
        const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        const XcbPointer<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
            connection,
            xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, flag, on ? flag : 0, 0, 0,
                                     0),
            nullptr));
        detectableAutoRepeat = flags && (flags->value & flag) != 0;
    }

    // Which modifier bits Alt, Super, Num Lock and Scroll Lock set on this server.
    void readModifierMapping()
    {
        const XcbPointer<xcb_get_modifier_mapping_reply_t> mapping(xcb_get_modifier_mapping_reply(
            connection, xcb_get_modifier_mapping(connection), nullptr));
        // Without a reply the former masks stay in use.
        if (!mapping)
            return;
        uint16_t alt = 0, super = 0, numLock = 0, scrollLock = 0;
        const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(mapping.get());
        const int perModifier = mapping->keycodes_per_modifier;
        // The reply is a table of eight rows, Shift, Lock, Control and Mod1 to Mod5, with
        // keycodes_per_modifier slots each. Alt_L in row 3 gives bit 1 << 3 = 8, which is Mod1. A
        // keycode of 0 is an unused slot.
        for (int modifier = 0; modifier < 8; ++modifier) {
            const auto bit = uint16_t(1u << modifier);
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t keycode = keycodes[modifier * perModifier + i];
                if (keycode == 0)
                    continue;
                // Looks past the first column, since a key may carry the symbol only together with
                // Shift or in another group.
                for (int column = 0; column < 4; ++column) {
                    switch (xcb_key_symbols_get_keysym(keySymbols, keycode, column)) {
                    case XKB_KEY_Alt_L:
                    case XKB_KEY_Alt_R:
                        alt |= bit;
                        break;
                    case XKB_KEY_Super_L:
                    case XKB_KEY_Super_R:
                        super |= bit;
                        break;
                    case XKB_KEY_Num_Lock:
                        numLock |= bit;
                        break;
                    case XKB_KEY_Scroll_Lock:
                        scrollLock |= bit;
                        break;
                    default:
                        break;
                    }
                }
            }
        }
        const uint16_t basic = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL;
        // Only the Mod1..Mod5 bits can stand for these keys.
        altMask = (alt & ~basic) ? (alt & ~basic) : XCB_MOD_MASK_1;
        superMask = (super & ~basic) ? (super & ~basic) : XCB_MOD_MASK_4;
        // No fallback here, unlike Alt and Super: 0 means that no modifier stands for the key, and
        // lockVariants skips it.
        numLockMask = numLock & ~basic;
        scrollLockMask = scrollLock & ~basic;
    }

    uint16_t modifiersFor(Qt::KeyboardModifiers modifiers) const
    {
        uint16_t mask = 0;
        if (modifiers.testFlag(Qt::ShiftModifier))
            mask |= XCB_MOD_MASK_SHIFT;
        if (modifiers.testFlag(Qt::ControlModifier))
            mask |= XCB_MOD_MASK_CONTROL;
        if (modifiers.testFlag(Qt::AltModifier))
            mask |= altMask;
        if (modifiers.testFlag(Qt::MetaModifier))
            mask |= superMask;
        return mask;
    }

    // Every combination of the lock modifiers, none included.
    std::vector<uint16_t> lockVariants() const
    {
        std::vector<uint16_t> variants {0};
        for (const uint16_t lock : {uint16_t(XCB_MOD_MASK_LOCK), numLockMask, scrollLockMask}) {
            if (lock == 0)
                continue;
            const size_t count = variants.size();
            for (size_t i = 0; i < count; ++i)
                variants.push_back(variants[i] | lock);
        }
        return variants;
    }

    // Works from the recorded keycodes, so it still undoes the right grabs after the keymap has
    // changed. `down` is left alone, so a key still held is released under the name it was pressed
    // with.
    void ungrabAll()
    {
        for (const auto &[keycode, modifiers] : grabbed)
            xcb_ungrab_key(connection, keycode, root, modifiers);
        grabbed.clear();
        grabs.clear();
    }

    // Grabs every binding; returns the names that failed with the reason.
    std::vector<std::pair<QString, QString>> grabAll()
    {
        std::vector<std::pair<QString, QString>> failures;
        const std::vector<uint16_t> variants = lockVariants();
        for (const ShortcutBinding &binding : std::as_const(bindings)) {
            const std::optional<quint32> keysym = X11KeySymbols::keysym(binding.combination.key());
            const XcbPointer<xcb_keycode_t> keycodes(
                keysym ? xcb_key_symbols_get_keycode(keySymbols, *keysym) : nullptr);
            // The keycode list ends with XCB_NO_SYMBOL, so an empty one starts with it. A key
            // without a keysym and a keysym missing from the current keymap are reported alike.
            if (!keycodes || keycodes.get()[0] == XCB_NO_SYMBOL) {
                failures.emplace_back(binding.name, noSuchKeyReason());
                continue;
            }
            const uint16_t modifiers = modifiersFor(binding.combination.keyboardModifiers());
            std::vector<std::pair<xcb_keycode_t, uint16_t>> attempted;
            std::vector<xcb_void_cookie_t> cookies;
            // A symbol may sit on several keys, and each of them is grabbed. Two keycodes with
            // four lock variants make eight requests, all sent before the first reply is awaited.
            // `attempted` and `cookies` share their indexes.
            for (const xcb_keycode_t *keycode = keycodes.get(); *keycode != XCB_NO_SYMBOL;
                 ++keycode) {
                for (const uint16_t variant : variants) {
                    attempted.emplace_back(*keycode, uint16_t(modifiers | variant));
                    // The async modes keep keyboard and pointer events flowing while a grab is
                    // active; a sync mode would freeze them until released by the client.
                    cookies.push_back(xcb_grab_key_checked(connection, 1, root, modifiers | variant,
                                                           *keycode, XCB_GRAB_MODE_ASYNC,
                                                           XCB_GRAB_MODE_ASYNC));
                }
            }
            bool heldElsewhere = false;
            bool otherError = false;
            for (size_t i = 0; i < cookies.size(); ++i) {
                const XcbPointer<xcb_generic_error_t> error(
                    xcb_request_check(connection, cookies[i]));
                if (!error) {
                    grabbed.push_back(attempted[i]);
                    continue;
                }
                (error->error_code == badAccess ? heldElsewhere : otherError) = true;
            }
            // One refusal drops the whole binding. Ungrabbing a combination that was refused has
            // no effect on the other client's grab. If both kinds of error occurred, the other
            // program is named as the reason.
            if (heldElsewhere || otherError) {
                // Half a grab would fire only with some lock keys on: take none.
                for (const auto &[keycode, mods] : attempted)
                    xcb_ungrab_key(connection, keycode, root, mods);
                std::erase_if(grabbed, [&](const auto &grab) {
                    return std::find(attempted.begin(), attempted.end(), grab) != attempted.end();
                });
                failures.emplace_back(binding.name,
                                      heldElsewhere
                                          ? QStringLiteral("another program holds this combination")
                                          : QStringLiteral("the display refused to grab it"));
                continue;
            }
            // Entered only after the full set has succeeded, and without lock bits, to match what
            // keyPressed looks up.
            for (const xcb_keycode_t *keycode = keycodes.get(); *keycode != XCB_NO_SYMBOL;
                 ++keycode)
                grabs.insert(grabKey(*keycode, modifiers), binding.name);
        }
        xcb_flush(connection);
        return failures;
    }

    // Regrabs after a change of bindings or keyboard map; reports what newly fails.
    void regrab()
    {
        ungrabAll();
        const auto failures = grabAll();
        // Signals tell only the difference: with a and b failed before and b and c failing now, c
        // is reported as failed, a as recovered, and b is not mentioned.
        QSet<QString> nowFailed;
        for (const auto &[name, reason] : failures) {
            nowFailed.insert(name);
            if (!failed.contains(name))
                Q_EMIT q->bindingFailed(name, reason);
        }
        for (const QString &name : std::as_const(failed)) {
            if (!nowFailed.contains(name))
                Q_EMIT q->bindingRecovered(name);
        }
        failed = nowFailed;
        // Replies may have queued events that the socket will not announce again.
        scheduleDrain();
    }

    // Runs the drain from the event loop, so it does not nest in the caller. The flag keeps a
    // single timer pending, however often regrab runs, and `q` as context cancels it with the
    // backend.
    void scheduleDrain()
    {
        if (drainScheduled)
            return;
        drainScheduled = true;
        QTimer::singleShot(0, q, [this] {
            drainScheduled = false;
            processEvents();
        });
    }

    // The event read ahead is older than those still queued, so it goes first to keep the server's
    // order.
    XcbPointer<xcb_generic_event_t> nextEvent()
    {
        if (readAhead)
            return std::move(readAhead);
        return XcbPointer<xcb_generic_event_t>(xcb_poll_for_event(connection));
    }

    void processEvents()
    {
        if (!connection)
            return;
        while (XcbPointer<xcb_generic_event_t> event = nextEvent())
            handle(event.get());
        // The queue also runs dry when the connection breaks. The notifier is switched off because
        // a dead socket would keep reporting itself as readable.
        if (!connected() && notifier) {
            notifier->setEnabled(false);
            Q_EMIT q->unavailable(QStringLiteral("the connection to the display was lost"));
        }
    }

    // xcb's symbol table is a cached copy and has to be replaced before the modifier masks and
    // keycodes are derived from it again.
    void keymapChanged()
    {
        xcb_key_symbols_free(keySymbols);
        keySymbols = xcb_key_symbols_alloc(connection);
        readModifierMapping();
        regrab();
    }

    void handle(xcb_generic_event_t *event)
    {
        // The top bit marks events sent by another client and is no part of the type: 0x82 is a
        // key press (2) like any other.
        const int type = event->response_type & ~0x80;
        if (xkbFirstEvent >= 0 && type == xkbFirstEvent) {
            // Every XKB event carries its kind in the second byte.
            const uint8_t xkbType = reinterpret_cast<const uint8_t *>(event)[1];
            if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY)
                keymapChanged();
            return;
        }
        switch (type) {
        case XCB_KEY_PRESS:
            keyPressed(reinterpret_cast<xcb_key_press_event_t *>(event));
            break;
        case XCB_KEY_RELEASE:
            keyReleased(reinterpret_cast<xcb_key_release_event_t *>(event));
            break;
        case XCB_MAPPING_NOTIFY: {
            auto *mapping = reinterpret_cast<xcb_mapping_notify_event_t *>(event);
            // Concerns the mouse buttons, which no grab here depends on.
            if (mapping->request == XCB_MAPPING_POINTER)
                break;
            keymapChanged();
            break;
        }
        default:
            break;
        }
    }

    void keyPressed(const xcb_key_press_event_t *event)
    {
        // Auto-repeat without XKB's help, or a key held through a rebinding.
        if (down.contains(event->detail))
            return;
        const auto found =
            grabs.constFind(grabKey(event->detail, event->state & significantMask()));
        if (found == grabs.constEnd())
            return;
        // Noted under the keycode alone, which is how the release finds it again.
        down.insert(event->detail, found.value());
        Q_EMIT q->activated(found.value());
    }

    // Does not look at the modifiers, so letting go of Ctrl before the key still ends the shortcut
    // properly. Releases of keys that started no shortcut are ignored.
    void keyReleased(const xcb_key_release_event_t *event)
    {
        if (!down.contains(event->detail))
            return;
        if (!detectableAutoRepeat && isRepeatedBy(event))
            return;
        Q_EMIT q->deactivated(down.take(event->detail));
    }

    // Plain X reports a held key as release-press pairs with one timestamp.
    bool isRepeatedBy(const xcb_key_release_event_t *release)
    {
        // Overwrites nothing, since nextEvent has handed out any earlier read-ahead before this
        // event was handled. An event that does not match stays here for nextEvent; with an empty
        // queue the release counts as real.
        readAhead.reset(xcb_poll_for_event(connection));
        if (!readAhead || (readAhead->response_type & ~0x80) != XCB_KEY_PRESS)
            return false;
        const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(readAhead.get());
        if (press->detail != release->detail || press->time != release->time)
            return false;
        // Drops the repeated press along with its release, so the key simply stays down and no
        // signal is sent.
        readAhead.reset();
        return true;
    }
};

X11ShortcutBackend::X11ShortcutBackend(const QByteArray &display, QObject *parent)
    : ShortcutBackend(parent)
    , d(std::make_unique<Private>())
{
    // Set before connect(), which uses it as the context of the notifier's connection.
    d->q = this;
    d->connect(display);
}

X11ShortcutBackend::~X11ShortcutBackend()
{
    // Flushed here because the ungrab requests are only buffered, and ~Private closes the
    // connection right after this body.
    if (d->connected()) {
        d->ungrabAll();
        xcb_flush(d->connection);
    }
}

bool X11ShortcutBackend::isConnected() const
{
    return d->connected();
}

bool X11ShortcutBackend::hasDetectableAutoRepeat() const
{
    return d->detectableAutoRepeat;
}

void X11ShortcutBackend::setDetectableAutoRepeat(bool on)
{
    if (d->connected())
        d->setDetectableAutoRepeat(on);
}

void X11ShortcutBackend::setBindings(const QList<ShortcutBinding> &bindings)
{
    d->bindings = bindings;
    // Forgets earlier failures, so a binding that fails in the new set is reported even if its
    // name had failed before, and no recovery is announced for the old set. Without a connection
    // the bindings are just stored.
    d->failed.clear();
    if (d->connected())
        d->regrab();
}

} // namespace quenrow
