#pragma once

#include "platform/screens/ScreenList.h"

#include <QPointer>
#include <QWidget>

#include <chrono>

class QPropertyAnimation;

namespace quenrow {

class OverlayView;

// A borderless, clear window over one screen's full frame, panels included,
// kept above other windows on every workspace. It hosts one alert view.
class OverlayWindow : public QWidget
{
    Q_OBJECT

public:
    explicit OverlayWindow(const ScreenInfo &screen);
    ~OverlayWindow() override;

    // The window owns the view and keeps it filling the window.
    void setContentView(OverlayView *view);
    OverlayView *contentView() const;
    QRect frame() const { return m_frame; }

    // Shows the window in front without activating the application, on its
    // screen's full frame; the key window also takes the keyboard.
    void orderFront(bool makeKey);
    // Animates the window's opacity to 0 on an ease-out curve, then fadedOut().
    void fadeOut(std::chrono::milliseconds duration);
    // Hides the window at once, drops its view and restores full opacity.
    void orderOut();

Q_SIGNALS:
    void fadedOut();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QRect m_frame;
    QPointer<OverlayView> m_view;
    QPointer<QPropertyAnimation> m_fade;
};

} // namespace quenrow
