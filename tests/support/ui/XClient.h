#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <xcb/xcb.h>

namespace quenrow::test {

// A connection of the test's own, looking at an X server as any other client
// would: which windows are mapped where, their properties and the input focus.
class XClient
{
public:
    // `display` as in DISPLAY; the environment's when null.
    explicit XClient(const char *display = nullptr);
    ~XClient();
    XClient(const XClient &) = delete;
    XClient &operator=(const XClient &) = delete;

    bool isValid() const;

    QList<xcb_screen_t *> screens() const;
    // The mapped children of a root window, bottom to top.
    QList<xcb_window_t> viewableChildren(xcb_window_t root) const;
    QRect geometry(xcb_window_t window) const;
    xcb_atom_t atom(const char *name) const;
    // A 32-bit property's values; empty when missing or of another format.
    QList<quint32> property(xcb_window_t window, const char *name, xcb_atom_t type) const;
    // An 8-bit text property (a title: "_NET_WM_NAME" as UTF8_STRING); empty when missing.
    QString textProperty(xcb_window_t window, const char *name, const char *type) const;
    xcb_window_t inputFocus() const;
    // Whether some client redirects the first screen's map requests, as a window
    // manager does once it manages new windows.
    bool rootRedirected() const;
    // The owner of a selection, XCB_WINDOW_NONE when it has none.
    xcb_window_t selectionOwner(const char *name) const;
    // A plain window of this client at `frame` on the first screen, mapped.
    xcb_window_t createWindow(const QRect &frame);
    // Asks the window manager to focus `window` as a pager would, which no focus
    // stealing rule may turn down.
    void activate(xcb_window_t window);
    // Unmaps and maps the window again, which asks the window manager anew.
    void remap(xcb_window_t window);
    // Whether the window is mapped and viewable.
    bool isViewable(xcb_window_t window) const;
    // The window's top-left corner in root coordinates.
    QPoint rootPosition(xcb_window_t window) const;
    // What the first screen shows in `area` (root coordinates), as a user would
    // see it; a null image when the server has no 32-bit pixels for it.
    QImage grab(const QRect &area) const;

private:
    xcb_connection_t *m_connection;
};

} // namespace quenrow::test
