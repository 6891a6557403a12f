#pragma once

#include "assistant/ResponseAssistantGenerationTimeline.h"
#include "assistant/ResponseAssistantPanel.h"
#include "assistant/ResponseAssistantPanelControl.h"
#include "assistant/ResponseAssistantSteering.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRectF>

#include <functional>
#include <memory>

namespace quenrow {

class Clock;
class DragPersistenceDelegate;
class FocusHandoff;
class ScreenList;
class StateBox;
class SteeringPresetStore;
class UserPreferences;

// The controller of the floating answer panel. It keeps what outlives one
// showing (the latest state, generation and action, the history, the steering
// model, the callbacks) and builds a fresh panel with a fresh state box for
// each showing: placed at the user's place or top centre, faded in and out,
// taller while steering is open, when it borrows the keyboard and gives it back.
//
// Main thread only.
class ResponseAssistantWindow : public QObject, public ResponseAssistantPanelControl
{
    Q_OBJECT

public:
    struct Services
    {
        UserPreferences &preferences;
        ScreenList &screens;
        Clock &clock;
        FocusHandoff &focus;
        ResponseAssistantPanelFactory createPanel;
        SteeringPresetStore *presetStore = nullptr;
    };

    static constexpr int ClosedHeight = 280;
    static constexpr int SteeringHeight = 340;
    static constexpr int TopMargin = 16;
    static constexpr int HistoryCapacity = 20;
    // How much of the panel must lie on a screen for a stored place to count.
    static constexpr double MinimumVisible = 100;

    explicit ResponseAssistantWindow(Services services, QObject *parent = nullptr);
    ~ResponseAssistantWindow() override;

    void show(std::function<void()> onDismiss, std::function<void()> onRetrigger) override;
    void hide() override;
    bool isVisible() const override { return !m_panel.isNull(); }

    bool beginMeeting(const QUuid &meetingID) override;
    void beginGeneration(const std::optional<QUuid> &meetingID,
                         const ResponseAssistantActionReference &action,
                         const QUuid &generationID) override;
    void bindGeneration(const QUuid &meetingID) override;
    void setState(const State &state) override;
    bool completeGeneration(const ResponseAssistantGenerationSnapshot &snapshot,
                            const QUuid &meetingID) override;
    void completeDoubleClick(const QString &content, const QUuid &generationID,
                             const QUuid &meetingID) override;

    void setSteeringOpen(bool open) override;
    void showPreviousGeneration() override;
    void showNextGeneration() override;
    void scroll(ResponseAssistantScrollDirection direction) override;
    void endScroll(ResponseAssistantScrollDirection direction) override;

    void setLastTTFBMillis(std::optional<qint64> millis) override;
    void setLastDiagnostics(const std::optional<ResponseDiagnostics> &diagnostics) override;
    void setLastEffortTier(std::optional<ResponseEffort> tier) override;
    void setLastContextFileCount(std::optional<qint64> count) override;

    void changeTogether(const std::function<void()> &changes) override;
    ResponseAssistantSteering &steering() override { return m_steering; }
    void setOnToggleSteering(std::function<void()> action) override;
    void setOnSubmitSteering(std::function<void()> action) override;

    // The view's Retry button: the last retrigger given to show().
    void retry();
    // The panel's own keys: Escape closes the preset list, then steering, then
    // the panel; in the steering field Ctrl+Return submits, Ctrl+Shift+Return
    // saves a preset, Return loads the highlighted preset while the list is
    // open and the arrows move the highlight. True when the press is consumed.
    bool routeSteeringKey(const ResponseAssistantKeyPress &press);
    // The settings cleared the stored place: a shown panel moves to the default
    // place, which is stored like a drag. Nothing happens while hidden.
    void resetPanelPosition();

    // For the views and tests.
    ResponseAssistantPanel *panel() const { return m_panel; }
    std::shared_ptr<StateBox> stateBox() const { return m_stateBox; }
    const ResponseAssistantGenerationTimeline &generationTimeline() const { return m_timeline; }
    State latestState() const { return m_latestState; }

    // The frame for steering opened or closed: the top edge stays, and the
    // panel is kept inside `visible`, its left and top edges winning.
    static QRect frameForSteering(bool open, const QRect &frame, const QRect &visible);
    // At least 100 × 100 of a panel at `origin` lies in one screen's available area.
    static bool pointIsOnScreen(QPointF origin, QSizeF panelSize, const ScreenList &screens);

private:
    QSize panelSize() const;
    // The application's focused window's screen, else the one under the
    // pointer, else the first; none without screens.
    std::optional<int> currentScreen() const;
    // Top centre of the current screen; returns its name, "?" without one.
    QString positionTopCenter(ResponseAssistantPanel &panel);
    QString place(ResponseAssistantPanel &panel);
    void syncTimelineSelection();
    void installKeyMonitor();
    void removeKeyMonitor();

    Services m_services;
    ResponseAssistantSteering m_steering;
    QPointer<ResponseAssistantPanel> m_panel;
    std::shared_ptr<StateBox> m_stateBox;
    std::unique_ptr<DragPersistenceDelegate> m_dragDelegate;
    std::function<void()> m_onToggleSteering;
    std::function<void()> m_onSubmitSteering;
    std::function<void()> m_onDismiss;
    std::function<void()> m_onRetrigger;
    State m_latestState;
    QUuid m_latestGenerationID;
    ResponseAssistantGenerationTimeline m_timeline;
    ResponseAssistantActionReference m_latestAction;
};

} // namespace quenrow
