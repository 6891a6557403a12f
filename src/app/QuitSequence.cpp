/*
 * Ends the app at most once, after a running recording has closed or the time limit has passed.
 * run() starts both the timer and closeForQuit(); whichever comes first calls finish(), and
 * m_finished makes a later call do nothing.
 */
#include "app/QuitSequence.h"

#include "base/Clock.h"
#include "base/Logging.h"
#include "recording/RecordingCoordinator.h"
#include "recording/RecordingState.h"

#include <qcoro/qcorotask.h>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcQuitSequence, "App")

QuitSequence::QuitSequence(Clock &clock, std::function<void()> quit)
    : m_clock(clock)
    , m_quit(std::move(quit))
{ }

QuitSequence::~QuitSequence()
{
    *m_alive = false;
}

std::optional<QString> QuitSequence::question(const RecordingState &state)
{
    if (state.is<RecordingState::Recording>())
        return QStringLiteral("A recording is in progress. Quit anyway?");
    if (state.is<RecordingState::Transcribing>())
        return QStringLiteral("A transcript is being made. Quit anyway?");
    return std::nullopt;
}

void QuitSequence::run(RecordingCoordinator *coordinator)
{
    if (m_running)
        return;
    m_running = true;
    // Only an active recording is waited for; a transcription in progress doesn't delay the quit.
    if (!coordinator || !coordinator->state().is<RecordingState::Recording>()) {
        finish();
        return;
    }
    m_bound = m_clock.singleShot(closeBound, [this] {
        qCWarning(lcQuitSequence, "The recording did not close within %lld s; quitting anyway",
                  static_cast<long long>(closeBound.count()));
        finish();
    });
    // The connection's context is the coordinator, so it can fire after this object is gone; the
    // weak pointer has expired by then.
    const std::weak_ptr<bool> alive = m_alive;
    QCoro::connect(coordinator->closeForQuit(), coordinator, [this, alive] {
        if (!alive.expired())
            finish();
    });
}

void QuitSequence::finish()
{
    if (m_finished)
        return;
    // Set before m_quit(), so a call made from inside it returns at once.
    m_finished = true;
    if (m_bound)
        m_bound->stop();
    m_quit();
}

} // namespace quenrow
