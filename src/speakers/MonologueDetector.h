#pragma once

#include "transcription/PartySource.h"

#include <QDateTime>

#include <optional>

namespace quenrow {

// Decides when the talk-time nudge is due. It knows nothing about audio: the
// recording coordinator feeds it the speaker tracker's confirmed changes, pulses of
// microphone activity and a tick every 0.25 s, and shows the nudge panel whenever a
// tick answers true. With an enrolled voice it takes party changes and only the
// user's uninterrupted turn counts; without one it takes speaker changes, any speech
// starts a run and only a long silence ends it. Every `now` is passed in by the
// caller. Main thread only.
class MonologueDetector
{
public:
    struct Config
    {
        double thresholdSeconds = 60;
        // Upper bound of the cooldown after a nudge (see effectiveCooldownSeconds).
        double reArmCooldownSeconds = 60;
        // A repeat needs a microphone pulse at most this long ago.
        double repeatActivityWindowSeconds = 5;
        // 0 or less: no repeats.
        double repeatSeconds = 0;
        // 0 or less: a run never ends through silence.
        double extendedSilenceSeconds = 60;

        static Config defaults() { return {}; }
        bool operator==(const Config &) const = default;
    };

    struct State
    {
        enum class Kind { idle, running, fired };
        Kind kind = Kind::idle;
        // The slot that started the run; nothing in party mode.
        std::optional<int> speakerId;
        QDateTime startedAt;
        // The latest fire or repeat (fired only).
        QDateTime firedAt;

        static State idle() { return {}; }
        static State running(std::optional<int> speakerId, const QDateTime &startedAt);
        static State fired(std::optional<int> speakerId, const QDateTime &startedAt,
                           const QDateTime &firedAt);
        bool operator==(const State &) const = default;
    };

    explicit MonologueDetector(const Config &config = Config::defaults());

    const State &state() const { return m_state; }
    const Config &config() const { return m_config; }
    void setConfig(const Config &config) { m_config = config; }
    std::optional<QDateTime> lastFiredAt() const { return m_lastFiredAt; }
    std::optional<Party> currentParty() const { return m_currentParty; }

    // min(3 × threshold, reArmCooldownSeconds): a short threshold gets a short cooldown.
    double effectiveCooldownSeconds() const;

    // True when the change started a run.
    bool currentPartyChanged(std::optional<Party> party, const QDateTime &now);
    bool currentSpeakerChanged(std::optional<int> slot, const QDateTime &now);
    void pulseMicActivity(const QDateTime &now);
    // True when the nudge is to be shown now (first fire or repeat).
    bool tick(const QDateTime &now);
    // The nudge was dismissed: with repeats on the run keeps being evaluated.
    void reset();
    void resetForNewSession();

private:
    bool cooldownActive(const QDateTime &now) const;
    bool tickFired(const QDateTime &now);

    State m_state;
    Config m_config;
    std::optional<QDateTime> m_lastFiredAt;
    std::optional<QDateTime> m_lastActivityAt;
    std::optional<QDateTime> m_lastMicActivityAt;
    std::optional<Party> m_currentParty;
};

} // namespace quenrow
