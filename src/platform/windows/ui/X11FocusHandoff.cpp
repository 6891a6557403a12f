/*
 * Notes which window is active before one of ours takes the keyboard, and later hands the keyboard
 * back through xcb. takeFocus stores the window in m_previous and returnFocus consumes it, so a
 * second return without a new take does nothing. The small helpers each wait for the X server's
 * reply, and a failed request comes back as a null reply that they turn into an empty, none or
 * false result.
 */
#include "platform/windows/ui/X11FocusHandoff.h"

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace quenrow {

namespace {

// xcb allocates replies with malloc, so they must go to free, not delete.
struct FreeDeleter
{
    void operator()(void *pointer) const { std::free(pointer); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_connection_t *x11Connection()
{
    if (!qGuiApp || QGuiApplication::platformName() != u"xcb")
        return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t rootWindow(xcb_connection_t *connection)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    return screen ? screen->root : xcb_window_t(XCB_WINDOW_NONE);
}

// The 32-bit values of a property of the root window.
QList<uint32_t> rootProperty(xcb_connection_t *connection, xcb_atom_t property, xcb_atom_t type)
{
    QList<uint32_t> values;
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, rootWindow(connection), property, type, 0, 4096), nullptr));
    // A property that is not set answers with format 0 and so gives an empty list.
    if (!reply || reply->format != 32)
        return values;
    const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes are three values.
    for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i)
        values << data[i];
    return values;
}

bool isOurs(quintptr window)
{
    const auto windows = QGuiApplication::allWindows();
    // The handle is checked first because winId would create a native window for a QWindow that
    // has none.
    return std::any_of(windows.begin(), windows.end(),
                       [window](const QWindow *w) { return w->handle() && w->winId() == window; });
}

bool exists(xcb_connection_t *connection, xcb_window_t window)
{
    // The server answers with an error for a destroyed window, which leaves the reply null.
    const Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr));
    return reply != nullptr;
}

} // namespace

void X11FocusHandoff::takeFocus(quintptr window)
{
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return;
    // Must be read before the activation below, or our own window could be remembered as the
    // previous one.
    const QList<uint32_t> active =
        rootProperty(connection, atom(connection, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    m_previous = active.isEmpty() ? 0 : active.constFirst();
    const auto windows = QGuiApplication::allWindows();
    for (QWindow *candidate : windows) {
        if (candidate->handle() && candidate->winId() == window)
            candidate->requestActivate();
    }
}

void X11FocusHandoff::returnFocus(quintptr window)
{
    // Cleared before the first check, so the early returns below forget the window too.
    const auto previous = xcb_window_t(std::exchange(m_previous, 0));
    xcb_connection_t *connection = x11Connection();
    if (!connection || previous == XCB_WINDOW_NONE)
        return;
    const Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    // The focus has already moved elsewhere, for example by a click, and pulling it back would
    // interrupt the user.
    if (!focus || focus->focus != xcb_window_t(window))
        return;
    if (isOurs(previous) || !exists(connection, previous))
        return;

    const xcb_atom_t activeWindow = atom(connection, "_NET_ACTIVE_WINDOW");
    const QList<uint32_t> supported =
        rootProperty(connection, atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
    // A window manager that does not list the message would ignore it, so the focus is set
    // directly. XCB_INPUT_FOCUS_PARENT lets it fall to the parent if that window goes away.
    if (!supported.contains(activeWindow)) {
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, previous, XCB_CURRENT_TIME);
        xcb_flush(connection);
        return;
    }
    // Source 2 marks the request as a direct user action; a window manager may refuse one from an
    // ordinary application as focus stealing.
    constexpr uint32_t sourcePager = 2;
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = previous;
    event.type = activeWindow;
    event.data.data32[0] = sourcePager;
    event.data.data32[1] = XCB_CURRENT_TIME;
    // The message goes to the root window with these masks because the window manager listens
    // there; event.window names the window to activate.
    xcb_send_event(connection, 0, rootWindow(connection),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    // xcb only queues requests, so without the flush the hand-back could wait until something else
    // is sent.
    xcb_flush(connection);
}

} // namespace quenrow
