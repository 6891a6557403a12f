#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace quenrow {

// Decides when a running recording has ended by itself: at its length limit, when a
// meeting application quit and the microphone has since been silent long enough, or
// when the bound calendar event ended, a grace period passed and the room has been
// silent long enough (less silence the longer the meeting overruns). A plain value:
// it acts on nothing and is copied in and out of the coordinator on every use.
class AutoStopMonitor
{
public:
    struct Config
    {
        QDateTime recordingStartedAt;
        // End of the calendar event bound to the recording; none without one.
        std::optional<QDateTime> scheduledEnd;
        double gracePeriodAfterEnd = 0;
        double silenceSecondsToStop = 0;
        // A microphone peak at or below it counts as silence.
        float peakSilenceThreshold = 0.02f;
        double maxRecordingSeconds = 0;

        bool operator==(const Config &) const = default;
    };

    enum class StopReason { calendarEndedAndSilent, meetingAppQuitAndSilent, maxDurationReached };

    static QString rawValue(StopReason reason);
    static std::optional<StopReason> stopReason(const QString &rawValue);

    class Decision
    {
    public:
        static Decision keepGoing() { return Decision(); }
        static Decision stop(StopReason reason) { return Decision(reason); }

        bool isStop() const { return m_reason.has_value(); }
        // The reason of a stop; none for keepGoing.
        std::optional<StopReason> reason() const { return m_reason; }
        // "keepGoing" or "stop(<reason>)", for the log.
        QString describe() const;

        bool operator==(const Decision &) const = default;

    private:
        Decision() = default;
        explicit Decision(StopReason reason)
            : m_reason(reason)
        { }

        std::optional<StopReason> m_reason;
    };

    explicit AutoStopMonitor(const Config &config)
        : m_config(config)
    { }

    const Config &config() const { return m_config; }
    bool meetingAppTerminated() const { return m_meetingAppTerminated; }
    std::optional<QDateTime> silentSince() const { return m_silentSince; }

    // Feeds one microphone peak (full scale 1.0) and decides.
    Decision observePeak(float peak, const QDateTime &now);
    // A known meeting application quit; stays noted for the rest of the recording.
    Decision markMeetingAppTerminated(const QDateTime &now);

    // The silence the calendar rule requires once the grace period is over: none
    // an hour past it, 30 s half an hour past it, else `base`.
    static double effectiveSilenceForCalendarEnd(double secondsPastGrace, double base);

private:
    Decision evaluate(const QDateTime &now) const;

    Config m_config;
    bool m_meetingAppTerminated = false;
    std::optional<QDateTime> m_silentSince;
};

} // namespace quenrow
