/*
 * Hands the recording side's nudge calls to the window it owns, after fitting the dismiss time
 * into the int that window takes. The factory packs the same services for every panel it makes.
 */
#include "app/ui/MonologueNudgePanel.h"

#include "speakers/ui/MonologueNudgeView.h"

#include <QWidget>

#include <algorithm>
#include <limits>

namespace quenrow {

MonologueNudgePanel::MonologueNudgePanel(MonologueNudgeWindow::Services services)
    : m_window(std::move(services))
{ }

void MonologueNudgePanel::show(const QDateTime &runStartedAt, qint64 autoDismissAfterSeconds,
                               std::function<void()> onDismiss)
{
    // A preference can hold any number; past int's range it means "never" anyway.
    const qint64 seconds =
        std::clamp<qint64>(autoDismissAfterSeconds, 0, std::numeric_limits<int>::max());
    // The clamp makes this cast lossless: -5 arrives as 0 and 90 stays 90.
    m_window.show(runStartedAt, int(seconds), std::move(onDismiss));
}

void MonologueNudgePanel::hide()
{
    m_window.hide();
}

std::function<std::unique_ptr<NudgePanel>()>
MonologueNudgePanel::factory(Clock &clock, ScreenList &screens, std::function<bool()> reduceMotion)
{
    // Holds clock and screens by reference but copies reduceMotion into each panel, so the factory
    // can be called repeatedly.
    return [&clock, &screens, reduceMotion = std::move(reduceMotion)]() {
        return std::unique_ptr<NudgePanel>(std::make_unique<MonologueNudgePanel>(
            MonologueNudgeWindow::Services {clock, screens, reduceMotion}));
    };
}

} // namespace quenrow
