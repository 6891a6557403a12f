#pragma once

#include "recording/RecordingServices.h"
#include "speakers/ui/MonologueNudgeWindow.h"

#include <functional>
#include <memory>

namespace quenrow {

// The recording coordinator's talk-time panel: the nudge window.
class MonologueNudgePanel : public NudgePanel
{
public:
    explicit MonologueNudgePanel(MonologueNudgeWindow::Services services);

    void show(const QDateTime &runStartedAt, qint64 autoDismissAfterSeconds,
              std::function<void()> onDismiss) override;
    void hide() override;

    MonologueNudgeWindow &window() { return m_window; }

    // What the coordinator makes its panel with; the arguments outlive the coordinator.
    static std::function<std::unique_ptr<NudgePanel>()> factory(Clock &clock, ScreenList &screens,
                                                                std::function<bool()> reduceMotion);

private:
    MonologueNudgeWindow m_window;
};

} // namespace quenrow
