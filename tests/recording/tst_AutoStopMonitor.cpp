/*
 * Plays scripted peaks and quits into an AutoStopMonitor and compares the decision after each step
 * with the expected text. Times are passed in with every call, so hours of recording run without
 * waiting. The monitor carries its silent run and any quit from one step to the next, so the order
 * of steps within a row matters, while each row starts with a new monitor. A second table checks
 * how stop reasons are read from text and written back.
 */
#include "recording/AutoStopMonitor.h"

#include <QTest>

using namespace quenrow;

namespace {

const QDate day(2026, 3, 4);

// The dot picks the format: 10:04:59.750 is read with milliseconds, 10:05:00 without.
QDateTime at(const QString &time)
{
    const QTime parsed =
        QTime::fromString(time,
                          time.contains(QLatin1Char('.')) ? QStringLiteral("HH:mm:ss.zzz")
                                                          : QStringLiteral("HH:mm:ss"));
    return QDateTime(day, parsed, Qt::UTC);
}

// These numbers fix the times used in the rows: the grace period ends 300 s after 10:00, at 10:05,
// and the length limit falls 5400 s after 09:55, at 11:25. Without an event scheduledEnd stays
// unset, and the calendar rule has nothing to count from.
AutoStopMonitor::Config config(bool withEvent)
{
    AutoStopMonitor::Config config;
    config.recordingStartedAt = at(QStringLiteral("09:55:00"));
    if (withEvent)
        config.scheduledEnd = at(QStringLiteral("10:00:00"));
    config.gracePeriodAfterEnd = 300;
    config.silenceSecondsToStop = 120;
    config.maxRecordingSeconds = 5400;
    return config;
}

} // namespace

class tst_AutoStopMonitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decisions_data();
    void decisions();
    void stopReasonsFromText_data();
    void stopReasonsFromText();
};

// Each step reads "<time> peak <value> -> <decision>" or "<time> quit -> <decision>".
void tst_AutoStopMonitor::decisions_data()
{
    QTest::addColumn<bool>("withEvent");
    QTest::addColumn<QStringList>("steps");

    // Silence has lasted far beyond 120 s by 10:03, yet the stop comes at 10:05:00 exactly, not a
    // quarter second earlier.
    QTest::newRow("no calendar stop before the grace period ends, however silent")
        << true
        << QStringList {"09:56:00 peak 0 -> keepGoing", "10:03:00 peak 0 -> keepGoing",
                        "10:04:59.750 peak 0 -> keepGoing",
                        "10:05:00 peak 0 -> stop(calendarEndedAndSilent)"};
    // Counted from 10:04:00, 120 s end at 10:06:00. Counting from the grace end would give
    // 10:07:00.
    QTest::newRow("a silent run begun before the grace end counts")
        << true
        << QStringList {"10:04:00 peak 0 -> keepGoing", "10:05:00 peak 0 -> keepGoing",
                        "10:05:59.750 peak 0 -> keepGoing",
                        "10:06:00 peak 0 -> stop(calendarEndedAndSilent)"};
    // 10:35 is 30 minutes after the grace end. The run from 10:34:40 is 29.75 s long at
    // 10:35:09.750 and reaches 30 s at 10:35:10.
    QTest::newRow("from 10:35 thirty seconds of silence suffice")
        << true
        << QStringList {"10:34:40 peak 0 -> keepGoing", "10:34:59.750 peak 0 -> keepGoing",
                        "10:35:09.750 peak 0 -> keepGoing",
                        "10:35:10 peak 0 -> stop(calendarEndedAndSilent)"};
    // An hour after the grace end, even a full peak no longer holds off the stop.
    QTest::newRow("from 11:05 the next evaluation stops whatever the sound")
        << true
        << QStringList {"11:04:59.750 peak 1 -> keepGoing",
                        "11:05:00 peak 1 -> stop(calendarEndedAndSilent)"};
    // Ninety minutes of silence change nothing here, and the last peak is loud to show that the
    // limit ignores sound.
    QTest::newRow("without an event or a quit only the length limit stops")
        << false
        << QStringList {"09:55:00 peak 0 -> keepGoing", "10:30:00 peak 0 -> keepGoing",
                        "11:24:59.750 peak 0 -> keepGoing",
                        "11:25:00 peak 1 -> stop(maxDurationReached)"};
    // At 11:25 the quit and calendar rules hold as well, so the reported reason shows which is
    // tested first. No step falls in between, where one of them would have stopped sooner.
    QTest::newRow("the length rule comes before the other two")
        << true
        << QStringList {"10:00:00 peak 0 -> keepGoing", "10:01:00 quit -> keepGoing",
                        "11:25:00 peak 0 -> stop(maxDurationReached)"};
    // The new run starts at 10:12:00.250, so it is 119.75 s long at 10:14:00 and complete a
    // quarter second later.
    QTest::newRow("one peak above the threshold restarts the silent run")
        << true << QStringList {"10:10:00 peak 0 -> keepGoing",
                                "10:11:59.750 peak 0 -> keepGoing",
                                "10:12:00 peak 0.03 -> keepGoing",
                                "10:12:00.250 peak 0 -> keepGoing",
                                "10:14:00 peak 0 -> keepGoing",
                                "10:14:00.250 peak 0 -> stop(calendarEndedAndSilent)"};
    QTest::newRow("a peak of exactly the threshold is silence")
        << true
        << QStringList {"10:10:00 peak 0.02 -> keepGoing", "10:11:00 peak 0.02 -> keepGoing",
                        "10:12:00 peak 0.02 -> stop(calendarEndedAndSilent)"};
    // The quit call itself returns the stop, without waiting for another peak.
    QTest::newRow("a quit after 120 s of silence stops at once")
        << false
        << QStringList {"10:00:00 peak 0 -> keepGoing", "10:01:59.750 peak 0 -> keepGoing",
                        "10:02:00 quit -> stop(meetingAppQuitAndSilent)"};
    // The 50 s before the quit count, leaving 70 s: the stop comes 120 s after 10:00:00, not after
    // the quit.
    QTest::newRow("a quit after 50 s of silence waits for the rest of it")
        << false
        << QStringList {"10:00:00 peak 0 -> keepGoing", "10:00:50 quit -> keepGoing",
                        "10:01:59.750 peak 0 -> keepGoing",
                        "10:02:00 peak 0 -> stop(meetingAppQuitAndSilent)"};
    // The quit does not begin a silent run. The first quiet peak at 10:00:20 does, so 120 s end at
    // 10:02:20.
    QTest::newRow("a quit while the room is loud waits for silence")
        << false
        << QStringList {"10:00:00 peak 0.5 -> keepGoing", "10:00:10 quit -> keepGoing",
                        "10:00:20 peak 0 -> keepGoing", "10:02:19.750 peak 0 -> keepGoing",
                        "10:02:20 peak 0 -> stop(meetingAppQuitAndSilent)"};
}

void tst_AutoStopMonitor::decisions()
{
    QFETCH(bool, withEvent);
    QFETCH(QStringList, steps);

    AutoStopMonitor monitor(config(withEvent));
    for (const QString &step : steps) {
        const QStringList parts = step.split(QStringLiteral(" -> "));
        // Checked before parts[1] is read below.
        QCOMPARE(parts.size(), 2);
        const QStringList input = parts[0].split(QLatin1Char(' '));
        const QDateTime now = at(input[0]);
        QVERIFY2(now.isValid(), qPrintable(step));
        // A quit step has no third word, so input[2] is read for peaks alone.
        const AutoStopMonitor::Decision decision = input[1] == QLatin1String("quit")
            ? monitor.markMeetingAppTerminated(now)
            : monitor.observePeak(input[2].toFloat(), now);
        // The text covers both the kind of decision and its reason, and a failure names the step.
        QVERIFY2(decision.describe() == parts[1],
                 qPrintable(step + QStringLiteral(" gave ") + decision.describe()));
    }
}

// An empty reason means the text must give no stop reason at all.
void tst_AutoStopMonitor::stopReasonsFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");

    QTest::newRow("max duration") << "maxDurationReached"
                                  << "maxDurationReached";
    QTest::newRow("meeting app quit") << "meetingAppQuitAndSilent"
                                      << "meetingAppQuitAndSilent";
    QTest::newRow("calendar ended") << "calendarEndedAndSilent"
                                    << "calendarEndedAndSilent";
    QTest::newRow("other text") << "END"
                                << "";
    QTest::newRow("empty text") << ""
                                << "";
    QTest::newRow("case matters") << "MaxDurationReached"
                                  << "";
}

void tst_AutoStopMonitor::stopReasonsFromText()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);

    const std::optional<AutoStopMonitor::StopReason> parsed = AutoStopMonitor::stopReason(text);
    // Known text must survive the round trip through rawValue unchanged. The value is read only
    // once it is known to exist.
    QCOMPARE(parsed.has_value(), !reason.isEmpty());
    if (parsed)
        QCOMPARE(AutoStopMonitor::rawValue(*parsed), reason);
}

QTEST_GUILESS_MAIN(tst_AutoStopMonitor)
#include "tst_AutoStopMonitor.moc"
