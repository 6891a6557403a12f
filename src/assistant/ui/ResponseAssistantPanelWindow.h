#pragma once

#include "assistant/ResponseAssistantPanel.h"
#include "assistant/ui/ResponseMarkdownView.h"

#include <QPointer>

#include <chrono>
#include <memory>

class QPropertyAnimation;
class QWidget;

namespace quenrow {

class ResponseAssistantPanelKeyFilter;

class ResponseAssistantView;
class StateBox;
class UserPreferences;

// The answer panel on X11: a frameless tool window above the others on every
// workspace, shown without taking the keyboard, that fades in and out. A press
// on its background moves it through the window manager.
class ResponseAssistantPanelWindow : public ResponseAssistantPanel
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds FadeDuration {200};
    static constexpr int CornerRadius = 14;

    // What the answer view reads beside its state box and steering model.
    struct Environment
    {
        // None: UserPreferences::shared().
        UserPreferences *preferences = nullptr;
        // The steering shortcut as the user reads it; none when cleared.
        std::function<std::optional<QString>()> steeringShortcut;
        // Asked once, when the panel is first shown.
        std::function<bool()> reduceMotion;
        // None: the desktop's handler.
        ResponseMarkdownView::LinkOpener openLink;
    };

    ResponseAssistantPanelWindow(std::shared_ptr<StateBox> box, ResponseAssistantSteering &steering,
                                 Actions actions, QSize size, Environment environment);
    ~ResponseAssistantPanelWindow() override;

    static ResponseAssistantPanelFactory factory();
    static ResponseAssistantPanelFactory factory(Environment environment);

    QRect frame() const override;
    void setFrame(const QRect &frame) override;
    std::optional<QRect> availableArea() const override;
    void present() override;
    void dismiss() override;
    void setAcceptsFocus(bool accepts) override;
    quintptr nativeWindow() const override;
    void setKeyRouter(KeyRouter router) override;

    QWidget *widget() const;
    ResponseAssistantView *view() const { return m_view; }
    // The fade running now, if any; tests step it with setCurrentTime().
    QPropertyAnimation *fade() const;

private:
    class Surface;

    void startFade(double to, const QEasingCurve &curve);

    std::shared_ptr<StateBox> m_box;
    Actions m_actions;
    QPointer<Surface> m_widget;
    ResponseAssistantView *m_view = nullptr;
    QPointer<QPropertyAnimation> m_fade;
    std::unique_ptr<ResponseAssistantPanelKeyFilter> m_keys;
};

} // namespace quenrow
