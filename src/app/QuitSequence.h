#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quenrow {

class Clock;
class RecordingCoordinator;
class RecordingState;
class Timer;

// Quitting while a recording runs: the question "Quit Quenrow" asks first, and
// closing the recording on disk before the process ends, so its tracks are whole
// and its record has an end.
class QuitSequence
{
public:
    // How long a quit waits for the recording to close; a stuck sound server must
    // not keep the app from ending.
    static constexpr std::chrono::seconds closeBound {5};

    QuitSequence(Clock &clock, std::function<void()> quit);
    ~QuitSequence();

    // What to ask before quitting in `state`; none when quitting loses nothing.
    static std::optional<QString> question(const RecordingState &state);

    // Closes the running recording, if any, for at most `closeBound`, then quits,
    // once however often it is asked. `coordinator` may be null (never built).
    void run(RecordingCoordinator *coordinator);

private:
    void finish();

    Clock &m_clock;
    std::function<void()> m_quit;
    std::unique_ptr<Timer> m_bound;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_running = false;
    bool m_finished = false;
};

} // namespace quenrow
