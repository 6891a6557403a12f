/*
 * Keeps two facts about a running recording, since when the microphone has been quiet and whether
 * a meeting application quit, and judges them against the configured limits. observePeak() and
 * markMeetingAppTerminated() each update one fact and then run the same evaluate(), so either call
 * can return a stop. Time comes in as an argument, so the outcome depends only on the calls made.
 */
#include "recording/AutoStopMonitor.h"

namespace quenrow {

namespace {

double secondsBetween(const QDateTime &from, const QDateTime &to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

} // namespace

QString AutoStopMonitor::rawValue(StopReason reason)
{
    switch (reason) {
    case StopReason::calendarEndedAndSilent:
        return QStringLiteral("calendarEndedAndSilent");
    case StopReason::meetingAppQuitAndSilent:
        return QStringLiteral("meetingAppQuitAndSilent");
    case StopReason::maxDurationReached:
        return QStringLiteral("maxDurationReached");
    }
    return {};
}

// Inverse of rawValue(), found by trying the listed reasons. A new reason has to join this list as
// well as the switch, or its text reads back as none.
std::optional<AutoStopMonitor::StopReason> AutoStopMonitor::stopReason(const QString &rawValue)
{
    for (const StopReason reason :
         {StopReason::calendarEndedAndSilent, StopReason::meetingAppQuitAndSilent,
          StopReason::maxDurationReached}) {
        if (rawValue == AutoStopMonitor::rawValue(reason))
            return reason;
    }
    return std::nullopt;
}

QString AutoStopMonitor::Decision::describe() const
{
    if (!m_reason)
        return QStringLiteral("keepGoing");
    return QStringLiteral("stop(%1)").arg(rawValue(*m_reason));
}

// Only the first quiet peak sets the time: quiet at 10:00:00 and again at 10:00:30 still counts
// from 10:00:00, and one louder peak starts the count afresh.
AutoStopMonitor::Decision AutoStopMonitor::observePeak(float peak, const QDateTime &now)
{
    if (peak > m_config.peakSilenceThreshold)
        m_silentSince.reset();
    else if (!m_silentSince)
        m_silentSince = now;
    return evaluate(now);
}

AutoStopMonitor::Decision AutoStopMonitor::markMeetingAppTerminated(const QDateTime &now)
{
    m_meetingAppTerminated = true;
    return evaluate(now);
}

double AutoStopMonitor::effectiveSilenceForCalendarEnd(double secondsPastGrace, double base)
{
    if (secondsPastGrace >= 3600)
        return 0;
    if (secondsPastGrace >= 1800)
        return 30;
    return base;
}

// The rules run in order of precedence, so a recording at its length limit reports that reason
// even if another rule holds too.
AutoStopMonitor::Decision AutoStopMonitor::evaluate(const QDateTime &now) const
{
    if (secondsBetween(m_config.recordingStartedAt, now) >= m_config.maxRecordingSeconds)
        return Decision::stop(StopReason::maxDurationReached);

    if (m_meetingAppTerminated && m_silentSince
        && secondsBetween(*m_silentSince, now) >= m_config.silenceSecondsToStop)
        return Decision::stop(StopReason::meetingAppQuitAndSilent);

    if (!m_config.scheduledEnd)
        return Decision::keepGoing();
    const double pastEnd = secondsBetween(*m_config.scheduledEnd, now);
    if (pastEnd < m_config.gracePeriodAfterEnd)
        return Decision::keepGoing();

    // With a grace of 300 s, an event that ended at 10:00 is 2100 s past its end at 10:35. That is
    // 1800 s past the grace, so 30 s of silence are enough.
    const double required = effectiveSilenceForCalendarEnd(pastEnd - m_config.gracePeriodAfterEnd,
                                                           m_config.silenceSecondsToStop);
    // Must come before the silence check: an hour past the grace the recording stops even while
    // somebody is speaking.
    if (required <= 0)
        return Decision::stop(StopReason::calendarEndedAndSilent);
    if (!m_silentSince)
        return Decision::keepGoing();
    if (secondsBetween(*m_silentSince, now) >= required)
        return Decision::stop(StopReason::calendarEndedAndSilent);
    return Decision::keepGoing();
}

} // namespace quenrow
