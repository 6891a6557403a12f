#pragma once

#include <QtGlobal>

namespace quenrow {

// Lends the keyboard to one of our windows and hands it back to the window
// that had it before, as a panel that only sometimes takes input needs.
// Windows are native window ids. Main thread only.
class FocusHandoff
{
public:
    virtual ~FocusHandoff() = default;

    // Remembers the desktop's active window, then activates `window`.
    virtual void takeFocus(quintptr window) = 0;
    // While `window` holds the input focus, gives it back to the remembered
    // window unless that is one of ours or gone. Forgets it in every case.
    virtual void returnFocus(quintptr window) = 0;
};

} // namespace quenrow
