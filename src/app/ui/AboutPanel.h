#pragma once

class QWidget;

namespace quenrow {

// The About window: icon, product name, version and build. One window for the
// whole run; showing it again brings the same window to the front.
class AboutPanel
{
public:
    static void show();
    // The window, once show() has created it.
    static QWidget *window();

    AboutPanel() = delete;
};

} // namespace quenrow
