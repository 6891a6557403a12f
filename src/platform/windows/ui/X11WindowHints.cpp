/*
 * Asks the X11 window manager to keep a window above others on every workspace and out of the
 * taskbar and pager, and finds out whether a compositor runs. Both public variants lead to
 * keepAbove and differ only in the full-screen state. There the window's visibility picks the
 * path: properties written on the window before it is shown, messages to the root window
 * afterwards. Without an X connection nothing is sent and the queries answer false.
 */
#include "platform/windows/ui/X11WindowHints.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QList>
#include <QWindow>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace quenrow {

namespace {

// Lets a Reply release what xcb allocated with malloc when it goes out of scope.
struct FreeDeleter
{
    void operator()(void *pointer) const { std::free(pointer); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Interns every name in one round trip.
template<size_t N>
std::array<xcb_atom_t, N> atoms(xcb_connection_t *connection,
                                const std::array<const char *, N> &names)
{
    std::array<xcb_intern_atom_cookie_t, N> cookies {};
    // Only sends; awaiting a reply inside this loop would block once per name, seven times for
    // keepAbove.
    for (size_t i = 0; i < N; ++i)
        cookies[i] = xcb_intern_atom(connection, 0, uint16_t(std::strlen(names[i])), names[i]);
    std::array<xcb_atom_t, N> result {};
    for (size_t i = 0; i < N; ++i) {
        const Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(connection, cookies[i], nullptr));
        // A failed request leaves NONE in its slot, so the results keep the order of the names.
        result[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    return result;
}

xcb_window_t rootOf(xcb_connection_t *connection, xcb_window_t window)
{
    // The tree query names the root of the screen this window is on, so no screen number is
    // needed.
    const Reply<xcb_query_tree_reply_t> reply(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    return reply ? reply->root : xcb_window_t(XCB_WINDOW_NONE);
}

// Queues one client message about `window`. Format 32 has room for exactly five values, which the
// array type enforces. The caller must flush the connection afterwards.
void sendToWindowManager(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t type,
                         std::array<uint32_t, 5> data)
{
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    for (size_t i = 0; i < data.size(); ++i)
        event.data.data32[i] = data[i];
    // These two masks address the client that manages the root window's children, which is the
    // window manager.
    xcb_send_event(connection, 0, rootOf(connection, window),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
}

// In _NET_WM_DESKTOP this value stands for every desktop instead of a desktop number.
constexpr uint32_t allDesktops = 0xFFFFFFFF;
// _NET_WM_STATE can remove (0), add (1) or toggle (2); adding is harmless when the state is
// already set.
constexpr uint32_t stateAdd = 1;
constexpr uint32_t sourceApplication = 1;

xcb_connection_t *x11Connection()
{
    // The offscreen platform offers the X11 interface too, without a connection.
    if (!qGuiApp || QGuiApplication::platformName() != u"xcb")
        return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

} // namespace

bool X11WindowHints::isAvailable()
{
    return x11Connection() != nullptr;
}

bool X11WindowHints::compositorRunning()
{
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return false;
    // The compositing manager of screen n owns the selection _NET_WM_CM_Sn.
    int screen = 0;
    const QByteArray display = qgetenv("DISPLAY");
    // The screen number follows a dot after the last colon: ":0.1" gives 1 and ":0" leaves 0. In
    // "my.host:0" the dot comes before the colon and is part of the host name, so 0 stays as well.
    if (const qsizetype dot = display.lastIndexOf('.'); dot > display.lastIndexOf(':'))
        screen = display.mid(dot + 1).toInt();
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    const xcb_atom_t selection = atoms<1>(connection, {name.constData()})[0];
    const Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr));
    // The selection has an owner only while a compositor holds it, so the answer can change
    // between calls.
    return reply && reply->owner != XCB_WINDOW_NONE;
}

void X11WindowHints::keepAboveOnAllWorkspaces(QWindow *window)
{
    keepAbove(window, true);
}

void X11WindowHints::floatAboveOnAllWorkspaces(QWindow *window)
{
    keepAbove(window, false);
}

void X11WindowHints::keepAbove(QWindow *window, bool fullScreen)
{
    xcb_connection_t *connection = x11Connection();
    if (!connection || !window)
        return;
    // winId creates the native window if there is none yet, so the hints can be set before the
    // first show.
    const auto id = xcb_window_t(window->winId());

    // Names are bound by position, so this list and the one passed to atoms must stay in the same
    // order.
    const auto [wmState, above, fullScreenState, sticky, skipTaskbar, skipPager, desktop] =
        atoms<7>(connection,
                 {"_NET_WM_STATE", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN",
                  "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                  "_NET_WM_DESKTOP"});
    QList<xcb_atom_t> wanted {above, sticky, skipTaskbar, skipPager};
    if (fullScreen)
        wanted << fullScreenState;

    // A client may write _NET_WM_STATE itself only while its window is unmapped; once mapped, the
    // window manager owns the property and has to be asked by message.
    if (!window->isVisible()) {
        // Unmapped: the window manager reads these when it first maps the window.
        // Keep what is already there (Qt merges its own states the same way).
        QList<xcb_atom_t> states;
        const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, id, wmState, XCB_ATOM_ATOM, 0, 1024),
            nullptr));
        // A window without the property answers with format 0, and the list then starts empty.
        if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto *existing =
                static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
            for (uint32_t i = 0; i < reply->value_len; ++i)
                states << existing[i];
        }
        // Skipping states already present keeps repeated calls before the first show from adding
        // duplicates.
        for (const xcb_atom_t state : wanted) {
            if (!states.contains(state))
                states << state;
        }
        // Replacing is right here because `states` already contains the earlier entries; writing
        // `wanted` alone would lose them.
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, wmState, XCB_ATOM_ATOM, 32,
                            uint32_t(states.size()), states.constData());
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32,
                            1, &allDesktops);
    } else {
        // One message carries at most two states, so the four or five wanted ones take three
        // messages; a 0 means there is no second state.
        sendToWindowManager(
            connection, id, wmState,
            {stateAdd, above, fullScreen ? fullScreenState : 0, sourceApplication, 0});
        sendToWindowManager(connection, id, wmState,
                            {stateAdd, sticky, skipTaskbar, sourceApplication, 0});
        sendToWindowManager(connection, id, wmState,
                            {stateAdd, skipPager, 0, sourceApplication, 0});
        // This message has another layout: the desktop comes first and the source second, with no
        // action.
        sendToWindowManager(connection, id, desktop, {allDesktops, sourceApplication, 0, 0, 0});
    }
    // Sends everything queued above, as neither xcb nor sendToWindowManager does so by itself.
    xcb_flush(connection);
}

} // namespace quenrow
