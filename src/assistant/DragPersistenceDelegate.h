#pragma once

#include <QObject>
#include <QPoint>

#include <chrono>
#include <memory>
#include <optional>

namespace quenrow {

class Clock;
class Timer;
class UserPreferences;

// Stores the answer panel's place after the user moved it: the top-left
// corner in "responseAssistantPanelOriginX", then "…OriginY", once per move,
// when the move ends (the button came up, or no further move for 200 ms).
// Each write replaces the defaults file and reaches the synced copy, so the
// many moves of one drag are not written one by one.
//
// Main thread only.
class DragPersistenceDelegate : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds QuietPeriod {200};

    DragPersistenceDelegate(Clock &clock, UserPreferences &preferences, QObject *parent = nullptr);
    ~DragPersistenceDelegate() override;

    // Our own resizes set this around their move so that they are never stored.
    bool suppressPersistence = false;

    void windowDidMove(QPoint topLeft);
    // Writes a pending move now.
    void moveEnded();

private:
    UserPreferences &m_preferences;
    std::unique_ptr<Timer> m_quiet;
    std::optional<QPoint> m_pending;
};

} // namespace quenrow
