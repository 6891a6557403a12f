/*
 * Keeps one state that goes from idle to running when speech is reported, to fired when a tick
 * finds that the run has lasted the threshold, and back to idle on the other party, a long silence
 * or a reset. The change methods start and end runs, while the decision to nudge is made in
 * tick(). They also stamp the activity times that the silence and repeat checks read later. The
 * last fire time outlives its run, so that the cooldown can hold off the next one.
 */
#include "speakers/MonologueDetector.h"

#include "base/Logging.h"

#include <algorithm>
#include <limits>

QUENROW_LOGGING_CATEGORY(lcMonologueDetector, "MonologueDetector")

namespace quenrow {

namespace {

double secondsBetween(const QDateTime &from, const QDateTime &to)
{
    return from.msecsTo(to) / 1000.0;
}

void logLine(const QString &message)
{
    qCInfo(lcMonologueDetector).noquote() << message;
}

} // namespace

MonologueDetector::State MonologueDetector::State::running(std::optional<int> speakerId,
                                                           const QDateTime &startedAt)
{
    return {Kind::running, speakerId, startedAt, {}};
}

MonologueDetector::State MonologueDetector::State::fired(std::optional<int> speakerId,
                                                         const QDateTime &startedAt,
                                                         const QDateTime &firedAt)
{
    return {Kind::fired, speakerId, startedAt, firedAt};
}

MonologueDetector::MonologueDetector(const Config &config)
    : m_config(config)
{ }

// With the default bound, a 10 s threshold gives min(30, 60) = 30 s; the default 60 s threshold
// gives min(180, 60) = 60 s.
double MonologueDetector::effectiveCooldownSeconds() const
{
    return std::min(3 * m_config.thresholdSeconds, m_config.reArmCooldownSeconds);
}

// Before the first fire there is no cooldown. The comparison is strict: with 60 s, a run may start
// exactly 60 s after the last fire.
bool MonologueDetector::cooldownActive(const QDateTime &now) const
{
    return m_lastFiredAt && secondsBetween(*m_lastFiredAt, now) < effectiveCooldownSeconds();
}

bool MonologueDetector::currentPartyChanged(std::optional<Party> party, const QDateTime &now)
{
    if (!party)
        return false;
    m_lastActivityAt = now;
    // Compared before m_currentParty is overwritten. The first party of a session has nothing to
    // differ from, so it is no flip and takes the idle path at the end.
    const bool flip = m_currentParty && *m_currentParty != *party;
    m_currentParty = party;

    if (*party == Party::other) {
        if (m_state.kind == State::Kind::idle)
            return false;
        m_state = State::idle();
        logLine(QStringLiteral("MonologueDetector party=other → .idle (nudge is you-only)"));
        return false;
    }

    if (flip) {
        if (cooldownActive(now)) {
            m_state = State::idle();
            logLine(QStringLiteral(
                "MonologueDetector party-flip → .idle (cooldown blocks, party=you)"));
            return false;
        }
        m_state = State::running(std::nullopt, now);
        logLine(QStringLiteral("MonologueDetector party-flip → .running (party=you)"));
        return true;
    }

    if (m_state.kind != State::Kind::idle || cooldownActive(now))
        return false;
    m_state = State::running(std::nullopt, now);
    logLine(QStringLiteral("MonologueDetector .idle → .running (party=you)"));
    return true;
}

bool MonologueDetector::currentSpeakerChanged(std::optional<int> slot, const QDateTime &now)
{
    if (!slot)
        return false;
    m_lastActivityAt = now;
    // A change of speaker leaves a run alone: slot 0 at 0 s and slot 1 at 20 s still make one run
    // counted from 0 s. It does refresh the activity time.
    if (m_state.kind != State::Kind::idle)
        return false;
    if (cooldownActive(now)) {
        logLine(QStringLiteral("MonologueDetector activity while idle+cooldown newId=%1 — dropping")
                    .arg(*slot));
        return false;
    }
    m_state = State::running(slot, now);
    logLine(QStringLiteral("MonologueDetector .idle → .running (sid=%1)").arg(*slot));
    return true;
}

void MonologueDetector::pulseMicActivity(const QDateTime &now)
{
    m_lastMicActivityAt = now;
    m_lastActivityAt = now;
}

bool MonologueDetector::tick(const QDateTime &now)
{
    // Silence is checked first, so a run that reaches the threshold in the same tick
    // as a minute of silence ends without a nudge.
    if (m_state.kind != State::Kind::idle && m_config.extendedSilenceSeconds > 0
        && m_lastActivityAt) {
        // With both limits at 60 s, a run whose last activity was its own start is reset at 60 s
        // instead of firing.
        const double silent = secondsBetween(*m_lastActivityAt, now);
        if (silent >= m_config.extendedSilenceSeconds) {
            logLine(
                QString::asprintf("MonologueDetector extended-silence reset (idle for %fs ≥ %fs)",
                                  silent, m_config.extendedSilenceSeconds));
            m_state = State::idle();
            return false;
        }
    }

    switch (m_state.kind) {
    case State::Kind::running: {
        const double lasted = secondsBetween(m_state.startedAt, now);
        if (lasted < m_config.thresholdSeconds)
            return false;
        m_state = State::fired(m_state.speakerId, m_state.startedAt, now);
        m_lastFiredAt = now;
        logLine(QString::asprintf("MonologueDetector FIRED at t=%fs (threshold=%fs)", lasted,
                                  m_config.thresholdSeconds));
        return true;
    }
    case State::Kind::fired:
        return tickFired(now);
    case State::Kind::idle:
        return false;
    }
    return false;
}

// With repeats every 30 s and a 5 s window, a fire at 60 s repeats at 90 s if the last pulse came
// at 87 s. If it came at 80 s the repeat is held back, and since firedAt stays put, the first tick
// after a new pulse can fire it.
bool MonologueDetector::tickFired(const QDateTime &now)
{
    if (m_config.repeatSeconds <= 0
        || secondsBetween(m_state.firedAt, now) < m_config.repeatSeconds)
        return false;

    const double sincePulse = m_lastMicActivityAt ? secondsBetween(*m_lastMicActivityAt, now)
                                                  : std::numeric_limits<double>::infinity();
    if (!m_lastMicActivityAt || sincePulse > m_config.repeatActivityWindowSeconds) {
        logLine(QString::asprintf(
            "MonologueDetector repeat suppressed (no mic activity in %fs ≥ %fs window)", sincePulse,
            m_config.repeatActivityWindowSeconds));
        return false;
    }
    m_state = State::fired(m_state.speakerId, m_state.startedAt, now);
    m_lastFiredAt = now;
    logLine(QString::asprintf("MonologueDetector REFIRED (repeat) at t=%fs since run start",
                              secondsBetween(m_state.startedAt, now)));
    return true;
}

void MonologueDetector::reset()
{
    if (m_config.repeatSeconds > 0 && m_state.kind == State::Kind::fired)
        return;
    // The last fire time stays, so the cooldown still holds off a new run.
    m_state = State::idle();
}

// Unlike reset(), this also forgets the last fire, so no cooldown carries over, and the last
// party, so the next one is not taken for a flip.
void MonologueDetector::resetForNewSession()
{
    m_state = State::idle();
    m_lastFiredAt.reset();
    m_lastActivityAt.reset();
    m_lastMicActivityAt.reset();
    m_currentParty.reset();
}

} // namespace quenrow
