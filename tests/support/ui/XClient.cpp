/*
 * Talks to an X server directly through one xcb connection, to inspect windows and to act as a
 * simple client. Queries send a request and block until its reply arrives, and a failed one gives
 * an empty or none value instead of an error. The calls that change something only queue requests,
 * so they flush before returning and do not wait for the effect. Several methods take the first
 * screen without checking that there is one, so isValid() must be true before they are used.
 */
#include "XClient.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace quenrow::test {

namespace {

// xcb allocates replies with malloc and leaves them to the caller, so they are released with free,
// not delete.
template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

} // namespace

// xcb_connect() returns a connection object even when it fails, so the result is not null;
// isValid() tells the cases apart, and the destructor disconnects in both.
XClient::XClient(const char *display)
    : m_connection(xcb_connect(display, nullptr))
{ }

XClient::~XClient()
{
    xcb_disconnect(m_connection);
}

bool XClient::isValid() const
{
    return xcb_connection_has_error(m_connection) == 0;
}

QList<xcb_screen_t *> XClient::screens() const
{
    QList<xcb_screen_t *> result;
    // rem counts the screens still left. The pointers lead into the connection's own setup data:
    // they must not be freed and end with this XClient.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(m_connection)); it.rem;
         xcb_screen_next(&it))
        result << it.data;
    return result;
}

QList<xcb_window_t> XClient::viewableChildren(xcb_window_t root) const
{
    QList<xcb_window_t> result;
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, root), nullptr),
        &std::free);
    if (!tree)
        return result;
    // The server lists children from the bottom of the stack to the top, and the result keeps that
    // order.
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr),
            &std::free);
        // A window can be destroyed between the tree query and this one; its reply is then null
        // and it is left out.
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            result << children[i];
    }
    return result;
}

QRect XClient::geometry(xcb_window_t window) const
{
    Reply<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr),
        &std::free);
    // The position is relative to the parent window. For a window that a manager has put into a
    // frame, rootPosition() gives the place on the screen.
    return reply ? QRect(reply->x, reply->y, reply->width, reply->height) : QRect();
}

xcb_atom_t XClient::atom(const char *name) const
{
    // The 0 lets the server create the atom if the name is new, so a none result means that the
    // query failed, not that the name is unknown.
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(m_connection,
                              xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QList<quint32> XClient::property(xcb_window_t window, const char *name, xcb_atom_t type) const
{
    // Reads without deleting, at most 64 values of 4 bytes; anything beyond that is left out.
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(m_connection,
                               xcb_get_property(m_connection, 0, window, atom(name), type, 0, 64),
                               nullptr),
        &std::free);
    QList<quint32> values;
    // A property that does not exist has format 0 and ends here. One of another type arrives with
    // a value length of 0 and gives an empty list as well.
    if (!reply || reply->format != 32)
        return values;
    const auto *data = static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
    for (uint32_t i = 0; i < reply->value_len; ++i)
        values << data[i];
    return values;
}

QString XClient::textProperty(xcb_window_t window, const char *name, const char *type) const
{
    // The length counts units of 4 bytes, so up to 4096 bytes of text are read. The type is given
    // by name because types such as UTF8_STRING have no predefined atom.
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, atom(name), atom(type), 0, 1024), nullptr),
        &std::free);
    if (!reply || reply->format != 8)
        return {};
    return QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply.get())),
                             xcb_get_property_value_length(reply.get()));
}

xcb_window_t XClient::inputFocus() const
{
    Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr),
        &std::free);
    // Besides a window, the server may report the value 1, which means that the focus follows the
    // pointer's root.
    return reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
}

xcb_window_t XClient::selectionOwner(const char *name) const
{
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(m_connection,
                                      xcb_get_selection_owner(m_connection, atom(name)), nullptr),
        &std::free);
    // A selection without an owner and a failed query look the same here.
    return reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
}

xcb_window_t XClient::createWindow(const QRect &frame)
{
    const xcb_screen_t *screen = screens().constFirst();
    const xcb_window_t window = xcb_generate_id(m_connection);
    const uint32_t values[] = {screen->white_pixel};
    // Depth and visual are those of the root, so its white pixel value is valid as the background.
    // A window manager may still choose another position or size.
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(frame.x()),
                      int16_t(frame.y()), uint16_t(frame.width()), uint16_t(frame.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    xcb_map_window(m_connection, window);
    // xcb buffers requests, so without the flush the server might not see the window until a later
    // query. The window may not be viewable yet on return; isViewable() tells.
    xcb_flush(m_connection);
    return window;
}

void XClient::activate(xcb_window_t window)
{
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    // The message goes to the root window below, so this field is what names the window to
    // activate.
    message.window = window;
    message.type = atom("_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2; // from a pager
    message.data.data32[1] = XCB_CURRENT_TIME;
    // The two masks deliver the event to clients that selected them on the root, which is how a
    // window manager listens for such requests.
    xcb_send_event(m_connection, 0, screens().constFirst()->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(m_connection);
}

void XClient::remap(xcb_window_t window)
{
    // The order matters: mapping a window that is already mapped does nothing, so it has to be
    // unmapped first.
    xcb_unmap_window(m_connection, window);
    xcb_map_window(m_connection, window);
    xcb_flush(m_connection);
}

bool XClient::rootRedirected() const
{
    const xcb_window_t root = screens().constFirst()->root;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, root),
                                        nullptr),
        &std::free);
    // all_event_masks joins the selections of all clients, so a redirect set by the window
    // manager's own connection shows up here.
    return attributes && (attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
}

bool XClient::isViewable(xcb_window_t window) const
{
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(m_connection,
                                        xcb_get_window_attributes(m_connection, window), nullptr),
        &std::free);
    // Viewable is stricter than mapped: the window's ancestors must be mapped too.
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

QPoint XClient::rootPosition(xcb_window_t window) const
{
    const xcb_window_t root = screens().constFirst()->root;
    // Translates the window's own corner (0, 0) to root coordinates, however deeply the window is
    // nested. A failed query gives (0, 0).
    Reply<xcb_translate_coordinates_reply_t> reply(
        xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, root, 0, 0), nullptr),
        &std::free);
    return reply ? QPoint(reply->dst_x, reply->dst_y) : QPoint();
}

QImage XClient::grab(const QRect &area) const
{
    const QList<xcb_screen_t *> all = screens();
    if (all.isEmpty() || area.isEmpty())
        return {};
    // ~0u asks for all colour planes. The area must lie within the root window, otherwise the
    // server answers with an error and the result is a null image.
    Reply<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(m_connection,
                            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                          all.first()->root, int16_t(area.x()), int16_t(area.y()),
                                          uint16_t(area.width()), uint16_t(area.height()), ~0u),
                            nullptr),
        &std::free);
    if (!reply || reply->depth != 24)
        return {};
    const qsizetype rowBytes = qsizetype(area.width()) * 4;
    // The copy below expects 4 bytes per pixel without row padding: 100 x 50 pixels must give 400
    // bytes a row and 20000 in all. Any other layout gives a null image.
    if (xcb_get_image_data_length(reply.get()) != rowBytes * area.height())
        return {};
    QImage image(area.size(), QImage::Format_RGB32);
    const uint8_t *data = xcb_get_image_data(reply.get());
    // Copied into the image's own memory, because the reply is freed when this method returns.
    for (int row = 0; row < area.height(); ++row)
        std::memcpy(image.scanLine(row), data + row * rowBytes, size_t(rowBytes));
    return image;
}

} // namespace quenrow::test
