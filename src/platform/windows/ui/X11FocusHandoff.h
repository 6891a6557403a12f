#pragma once

#include "platform/windows/FocusHandoff.h"

namespace quenrow {

// The focus hand-off on X11: remembers the root window's _NET_ACTIVE_WINDOW,
// and gives it back with a _NET_ACTIVE_WINDOW request from a pager (source 2)
// where the window manager supports one, else by setting the input focus.
// Does nothing without an X connection (native Wayland, offscreen).
class X11FocusHandoff : public FocusHandoff
{
public:
    void takeFocus(quintptr window) override;
    void returnFocus(quintptr window) override;

private:
    quintptr m_previous = 0;
};

} // namespace quenrow
