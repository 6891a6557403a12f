#pragma once

#include "base/Clock.h"
#include "platform/screens/ScreenList.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QWidget;

namespace quenrow {

class MonologueNudgeView;

// The talk-time nudge: a small panel near the top centre of the screen under the
// pointer, on every workspace and above other windows, that never takes focus. It fades
// in, counts the run's time every second, and goes away through its Dismiss button, its
// auto-dismiss time or hide(). Main thread only.
class MonologueNudgeWindow : public QObject
{
    Q_OBJECT

public:
    struct Services
    {
        Clock &clock;
        ScreenList &screens;
        // Read once, when a panel appears.
        std::function<bool()> reduceMotion;
    };

    static constexpr int TopOffset = 16 + 280 + 16;
    static constexpr std::chrono::milliseconds FadeDuration {200};

    explicit MonologueNudgeWindow(Services services, QObject *parent = nullptr);
    ~MonologueNudgeWindow() override;

    // A delay below 1 second means no auto-dismiss. While a panel is up this only
    // records the run start: the panel keeps its counter, timer and callback.
    void show(const QDateTime &runStartedAt, int autoDismissAfter, std::function<void()> onDismiss);
    // Never calls the dismiss callback.
    void hide();

    // The panel on screen, or nothing (also while one fades out).
    QWidget *panel() const { return m_panel; }
    MonologueNudgeView *view() const { return m_view; }
    QDateTime runStartedAt() const { return m_runStartedAt; }

private:
    // Answers the name of the screen it chose, "?" without one.
    QString place(QWidget *panel);

    Services m_services;
    QPointer<QWidget> m_panel;
    QPointer<MonologueNudgeView> m_view;
    std::unique_ptr<Timer> m_autoDismissTimer;
    QDateTime m_runStartedAt;
};

} // namespace quenrow
