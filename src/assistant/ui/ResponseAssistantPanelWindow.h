#pragma once

#include "assistant/ResponseAssistantPanel.h"

#include <QPointer>

#include <chrono>

class QLabel;
class QPropertyAnimation;
class QWidget;

namespace quenrow {

class StateBox;

// The answer panel on X11: a frameless tool window above the others on every
// workspace, shown without taking the keyboard, that fades in and out. A press
// on its background moves it through the window manager.
class ResponseAssistantPanelWindow : public ResponseAssistantPanel
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds FadeDuration {200};
    static constexpr int CornerRadius = 12;

    ResponseAssistantPanelWindow(std::shared_ptr<StateBox> box, ResponseAssistantSteering &steering,
                                 Actions actions, QSize size);
    ~ResponseAssistantPanelWindow() override;

    static ResponseAssistantPanelFactory factory();

    QRect frame() const override;
    void setFrame(const QRect &frame) override;
    std::optional<QRect> availableArea() const override;
    void present() override;
    void dismiss() override;
    void setAcceptsFocus(bool accepts) override;
    quintptr nativeWindow() const override;

    QWidget *widget() const;
    // The fade running now, if any; tests step it with setCurrentTime().
    QPropertyAnimation *fade() const;

private:
    class Surface;

    void refresh();
    void startFade(double to, const QEasingCurve &curve);

    std::shared_ptr<StateBox> m_box;
    Actions m_actions;
    QPointer<Surface> m_widget;
    QLabel *m_badge = nullptr;
    QLabel *m_text = nullptr;
    QPointer<QPropertyAnimation> m_fade;
};

} // namespace quenrow
