/*
 * Drives a monologue detector through runs of talk on a made-up clock and checks when it fires,
 * repeats, goes idle or refuses to start a run. Party or speaker reports start the runs, drive()
 * then supplies pulses and ticks in quarter-second steps, and the tests compare the fire times,
 * the state and the captured log lines. Times are passed in as offsets from one fixed origin, so
 * no test has to wait. The exact log wording is part of what is checked.
 */
#include "LogCapture.h"
#include "speakers/MonologueDetector.h"

#include <QTest>

#include <cmath>
#include <functional>

using namespace quenrow;
using Kind = MonologueDetector::State::Kind;

namespace {

const QDateTime origin = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);

QDateTime at(double seconds)
{
    // Rounding to whole milliseconds makes equal times compare equal even when they come from
    // different floating-point sums: at(59.75) is the origin plus 59750 ms.
    return origin.addMSecs(std::llround(seconds * 1000));
}

// A repeat of 0 means the detector fires once per run. The remaining settings keep their defaults,
// and several cases depend on the default silence limit of 60 s.
MonologueDetector::Config config(double threshold, double repeat = 0)
{
    MonologueDetector::Config result;
    result.thresholdSeconds = threshold;
    result.repeatSeconds = repeat;
    return result;
}

// Ticks every 0.25 s from `from` to `to` inclusive as the coordinator does, pulsing
// first where `pulseAt` says so; answers the times of the ticks that answered true.
QList<double> drive(MonologueDetector &detector, double from, double to,
                    const std::function<bool(double)> &pulseAt)
{
    QList<double> fires;
    // Counting whole quarter seconds keeps each t exact in binary, so fire times can be compared
    // without a tolerance. From 80.25 to 95 the steps run from 321 to 380, which is 60 ticks.
    for (int step = std::lround(from * 4); step <= std::lround(to * 4); ++step) {
        const double t = step / 4.0;
        // The pulse has to come before the tick of the same moment. When pulses resume at 100 s,
        // the tick at 100 s already sees them and fires there, not at 100.25 s.
        if (pulseAt(t))
            detector.pulseMicActivity(at(t));
        if (detector.tick(at(t)))
            fires << t;
    }
    return fires;
}

// Fires a party-mode run that started at 0 with pulses every tick; answers the fire time.
double fireYouRun(MonologueDetector &detector)
{
    // Clears the last fire time and the known party first, so that neither a cooldown nor a
    // missing flip can stop the run from starting at 0.
    detector.resetForNewSession();
    detector.currentPartyChanged(Party::you, at(0));
    const QList<double> fires =
        drive(detector, 0, detector.config().thresholdSeconds, [](double) { return true; });
    // The answer is -1 if nothing fired, which no expected threshold equals.
    return fires.value(0, -1);
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. Each test builds its own detectors, so the order of the tests does not matter.
class TestMonologueDetector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runsFireAndRepeatOnTicks_data()
    {
        QTest::addColumn<bool>("speakerMode");
        QTest::addColumn<double>("threshold");
        QTest::addColumn<double>("repeat");
        // The list is flat and both ends of a range count. An empty list means that no tick has a
        // pulse.
        QTest::addColumn<QList<double>>("pulseRanges"); // pairs: from, to
        QTest::addColumn<double>("end");
        QTest::addColumn<QList<double>>("fires");
        QTest::addColumn<int>("endKind");

        const QList<double> always {0, 1000};
        QTest::newRow("once, no repeats")
            << false << 60.0 << 0.0 << always << 200.0 << QList<double> {60} << int(Kind::fired);
        QTest::newRow("repeats every 30 s") << false << 60.0 << 30.0 << always << 150.0
                                            << QList<double> {60, 90, 120, 150} << int(Kind::fired);
        // The repeat due at 90 s is held back because the last pulse is 10 s old. It fires at 100
        // s with the first new pulse, and the next one counts from there: 100 + 30 = 130, not 120.
        QTest::newRow("pulses stop at 80 s, resume at 100 s")
            << false << 60.0 << 30.0 << QList<double> {0, 80, 100, 1000} << 140.0
            << QList<double> {60, 100, 130} << int(Kind::fired);
        QTest::newRow("threshold 10")
            << false << 10.0 << 0.0 << always << 30.0 << QList<double> {10} << int(Kind::fired);
        // At 60 s the threshold and the silence limit are reached on the same tick. Silence wins,
        // so the list of fires stays empty and the state ends as idle.
        QTest::newRow("a minute of silence ends the run before it fires")
            << false << 60.0 << 0.0 << QList<double> {} << 80.0 << QList<double> {}
            << int(Kind::idle);
        QTest::newRow("speaker mode")
            << true << 60.0 << 0.0 << always << 70.0 << QList<double> {60} << int(Kind::fired);
    }

    void runsFireAndRepeatOnTicks()
    {
        QFETCH(bool, speakerMode);
        QFETCH(double, threshold);
        QFETCH(double, repeat);
        QFETCH(QList<double>, pulseRanges);
        QFETCH(double, end);
        QFETCH(QList<double>, fires);
        QFETCH(int, endKind);

        test::LogCapture log;
        MonologueDetector detector;
        detector.setConfig(config(threshold, repeat));
        detector.resetForNewSession();
        // The first report of a recording starts a run at once.
        if (speakerMode) {
            QVERIFY(detector.currentSpeakerChanged(1, at(0)));
            // Another speaker neither restarts nor ends a run in speaker mode: the fire still
            // comes at 60 s, not 80 s, and the state keeps speaker 1.
            QVERIFY(!detector.currentSpeakerChanged(2, at(20)));
        } else {
            QVERIFY(detector.currentPartyChanged(Party::you, at(0)));
        }
        // Takes the ranges two values at a time. The test on i + 1 also covers the empty list, for
        // which the answer is false.
        const auto pulseAt = [&](double t) {
            for (qsizetype i = 0; i + 1 < pulseRanges.size(); i += 2) {
                if (t >= pulseRanges[i] && t <= pulseRanges[i + 1])
                    return true;
            }
            return false;
        };
        QCOMPARE(drive(detector, 0.25, end, pulseAt), fires);
        QCOMPARE(int(detector.state().kind), endKind);
        // Only rows that end as fired have a last fire time to look up; fires.last() must not be
        // called on an empty list.
        if (endKind == int(Kind::fired)) {
            // Repeats move firedAt but not startedAt. In the 30 s row the run still starts at 0
            // while firedAt has reached 150 s.
            QCOMPARE(detector.state().startedAt, at(0));
            QCOMPARE(detector.state().firedAt, at(fires.last()));
            QCOMPARE(detector.state().speakerId,
                     speakerMode ? std::optional<int>(1) : std::nullopt);
            // The logged time equals the threshold because the run starts at 0 and the first fire
            // lands exactly on a tick.
            QVERIFY(
                log.contains("MonologueDetector",
                             QString::asprintf("MonologueDetector FIRED at t=%fs (threshold=%fs)",
                                               threshold, threshold)));
        }
    }

    void repeatsWaitForMicActivity()
    {
        test::LogCapture log;
        MonologueDetector detector(config(60, 30));
        detector.currentPartyChanged(Party::you, at(0));
        drive(detector, 0, 80, [](double) { return true; });
        // Drops the line of the fire at 60 s, so that the count below covers only the ticks
        // without pulses.
        log.clear();
        QCOMPARE(drive(detector, 80.25, 95, [](double) { return false; }), QList<double> {});
        // The repeat is due at 60 + 30 = 90 s. From 90 to 95 s inclusive there are 5 * 4 + 1 = 21
        // ticks, each of which logs one line.
        const QStringList lines = log.messages("MonologueDetector");
        // Every tick from the due time on says why, starting at 90 s.
        QCOMPARE(lines.size(), 21);
        // The last pulse came at 80 s, so the first suppressed tick reports 90 - 80 = 10 s.
        QCOMPARE(lines.first(),
                 QStringLiteral("MonologueDetector repeat suppressed (no mic "
                                "activity in 10.000000s ≥ 5.000000s window)"));

        // Separates two kinds of activity. The report at 45 s holds off the silence reset, since
        // only 15 s have passed at 60 s, but it is no microphone pulse. The first fire needs no
        // pulse and comes at 60 s; the repeat at 90 s does, and logs an infinite gap.
        MonologueDetector neverPulsed(config(60, 30));
        neverPulsed.currentPartyChanged(Party::you, at(0));
        drive(neverPulsed, 0.25, 44.75, [](double) { return false; });
        neverPulsed.currentPartyChanged(Party::you, at(45)); // activity, but no pulse
        log.clear();
        QCOMPARE(drive(neverPulsed, 45, 90, [](double) { return false; }), QList<double> {60});
        QVERIFY(log.contains("MonologueDetector",
                             "MonologueDetector repeat suppressed (no mic "
                             "activity in infs ≥ 5.000000s window)"));
    }

    void otherEndsTheRunAndTheCooldownHoldsOffTheNext()
    {
        test::LogCapture log;
        MonologueDetector detector(config(60));
        QCOMPARE(fireYouRun(detector), 60.0);

        // The return value tells whether a run started, so ending one answers false.
        QVERIFY(!detector.currentPartyChanged(Party::other, at(60)));
        QCOMPARE(detector.state(), MonologueDetector::State::idle());
        QVERIFY(log.contains("MonologueDetector",
                             "MonologueDetector party=other → .idle (nudge is you-only)"));

        // Only 20 of the 60 s of cooldown have passed since the fire at 60 s. The refused report
        // still sets the known party to you.
        QVERIFY(!detector.currentPartyChanged(Party::you, at(80)));
        QCOMPARE(detector.state(), MonologueDetector::State::idle());
        QVERIFY(log.contains("MonologueDetector",
                             "MonologueDetector party-flip → .idle (cooldown blocks, party=you)"));

        // Puts the party back to other, so that you at 121 s is a flip again. By then 61 s have
        // passed since the fire and the run may start.
        QVERIFY(!detector.currentPartyChanged(Party::other, at(100)));
        log.clear();
        QVERIFY(!detector.currentPartyChanged(Party::other, at(101)));
        QVERIFY(log.messages("MonologueDetector").isEmpty()); // other while idle: no log
        QVERIFY(detector.currentPartyChanged(Party::you, at(121)));
        QCOMPARE(detector.state(), MonologueDetector::State::running(std::nullopt, at(121)));
        QVERIFY(log.contains("MonologueDetector",
                             "MonologueDetector party-flip → .running (party=you)"));
        // You again is no flip and does not restart the run.
        QVERIFY(!detector.currentPartyChanged(Party::you, at(130)));
        QCOMPARE(detector.state().startedAt, at(121));
        // An unknown party is ignored and leaves the last known one in place.
        QVERIFY(!detector.currentPartyChanged(std::nullopt, at(131)));
        QCOMPARE(detector.currentParty(), std::optional<Party>(Party::you));
    }

    void cooldownFollowsTheThreshold_data()
    {
        QTest::addColumn<double>("threshold");
        QTest::addColumn<double>("cooldown");
        // The three rows fit a cooldown of three times the threshold, capped at 60 s: 10 gives 30,
        // 20 gives 60, and 60 stays at 60.
        QTest::newRow("threshold 10") << 10.0 << 30.0;
        QTest::newRow("threshold 20") << 20.0 << 60.0;
        QTest::newRow("threshold 60") << 60.0 << 60.0;
    }

    void cooldownFollowsTheThreshold()
    {
        QFETCH(double, threshold);
        QFETCH(double, cooldown);

        MonologueDetector party(config(threshold));
        QCOMPARE(party.effectiveCooldownSeconds(), cooldown);
        const double fire = fireYouRun(party);
        QCOMPARE(fire, threshold);
        party.currentPartyChanged(Party::other, at(fire + 1));
        // Tests both sides of the limit. A quarter second early is refused, while exactly fire +
        // cooldown is accepted. The report of other in between is needed because the refused you
        // was remembered and would not count as a flip.
        QVERIFY(!party.currentPartyChanged(Party::you, at(fire + cooldown - 0.25)));
        party.currentPartyChanged(Party::other, at(fire + cooldown - 0.1));
        QVERIFY(party.currentPartyChanged(Party::you, at(fire + cooldown)));

        test::LogCapture log;
        MonologueDetector speaker(config(threshold));
        speaker.currentSpeakerChanged(0, at(0));
        drive(speaker, 0.25, threshold, [](double) { return true; });
        speaker.reset(); // dismissed, no repeats: idle, fire time kept
        QCOMPARE(speaker.state(), MonologueDetector::State::idle());
        QVERIFY(!speaker.currentSpeakerChanged(3, at(threshold + cooldown - 0.25)));
        QVERIFY(log.contains("MonologueDetector",
                             "MonologueDetector activity while idle+cooldown newId=3 — dropping"));
        // The same speaker 3 is accepted once the cooldown is over; no other speaker has to be
        // reported in between, unlike the party case above.
        QVERIFY(speaker.currentSpeakerChanged(3, at(threshold + cooldown)));
        QCOMPARE(speaker.state(), MonologueDetector::State::running(3, at(threshold + cooldown)));
        QVERIFY(log.contains("MonologueDetector", "MonologueDetector .idle → .running (sid=3)"));
    }

    void resetKeepsARepeatingRun()
    {
        MonologueDetector repeating(config(60, 30));
        fireYouRun(repeating);
        // With repeats on, reset() leaves the fired run in place, so later repeats can still come.
        // Without repeats it goes idle.
        repeating.reset();
        QCOMPARE(repeating.state().kind, Kind::fired);

        MonologueDetector once(config(60));
        fireYouRun(once);
        once.reset();
        QCOMPARE(once.state(), MonologueDetector::State::idle());
        // Only a change starts a new run, never a tick.
        QCOMPARE(drive(once, 60.25, 200, [](double) { return true; }), QList<double> {});
        // The fire time outlives reset(), as the cooldown is measured from it.
        QCOMPARE(once.lastFiredAt(), std::optional<QDateTime>(at(60)));
    }

    void newSessionForgetsEverything()
    {
        test::LogCapture log;
        MonologueDetector detector(config(60));
        fireYouRun(detector);
        // Leaves a known party and a fire only seconds old, both of which would otherwise affect
        // the report at 62 s.
        detector.currentPartyChanged(Party::other, at(61));
        detector.resetForNewSession();
        QCOMPARE(detector.state(), MonologueDetector::State::idle());
        QCOMPARE(detector.lastFiredAt(), std::nullopt);
        QCOMPARE(detector.currentParty(), std::nullopt);
        // No cooldown and no flip: the first you starts a run at once.
        QVERIFY(detector.currentPartyChanged(Party::you, at(62)));
        // The line names a plain start instead of a party flip, because no earlier party is known
        // after the new session.
        QVERIFY(
            log.contains("MonologueDetector", "MonologueDetector .idle → .running (party=you)"));
        // A new session clears the run data but keeps the settings.
        QCOMPARE(detector.config(), config(60));
    }

    void extendedSilenceCanBeSwitchedOff()
    {
        test::LogCapture log;
        MonologueDetector silenceOn(config(60));
        silenceOn.currentPartyChanged(Party::you, at(0));
        QVERIFY(!silenceOn.tick(at(59.75)));
        // Threshold and silence limit fall due together here. The silence check decides, so the
        // tick answers false and logs the reset.
        QVERIFY(!silenceOn.tick(at(60)));
        QVERIFY(log.contains("MonologueDetector",
                             "MonologueDetector extended-silence reset (idle "
                             "for 60.000000s ≥ 60.000000s)"));

        MonologueDetector::Config off = config(60);
        // Zero turns the silence check off, so the same run without a single pulse fires at 60 s.
        off.extendedSilenceSeconds = 0;
        MonologueDetector silenceOff(off);
        silenceOff.currentPartyChanged(Party::you, at(0));
        QVERIFY(silenceOff.tick(at(60)));
    }
};

QTEST_GUILESS_MAIN(TestMonologueDetector)
#include "tst_MonologueDetector.moc"
