/*
 * Checks the decisions made when a microphone route is lost, replaced or won back, using plain
 * values and no audio. Route attempts give the order in which devices are tried and what is
 * recorded once one is bound. The reclaim policy and MicRecoveryLifecycle decide whether a change
 * should start a new try, the commit policy decides what becomes of a finished replacement, and
 * the restart gate keeps restarts from overlapping. The lifecycle ties events to one recording and
 * one engine, so late reports from a replaced engine are ignored.
 */
#include "capture/MicRecoveryLifecycle.h"
#include "capture/MicReplacementCommitPolicy.h"
#include "capture/MicRestartGate.h"
#include "capture/MicRouteAttemptPolicy.h"
#include "capture/MicRouteReclaimPolicy.h"

#include <QTest>

using namespace quenrow;

namespace {
// Identities are only compared; any distinct addresses do.
char writer, engine, observer, otherWriter, otherEngine, otherObserver;
// Fixed, so that a fresh random QUuid can stand for another recording.
const QUuid recording = QUuid::fromString(QStringLiteral("{6F0C3C9A-2B1E-4C55-9A7E-0D3F5B8A1C42}"));

// Sets captureState directly, so a test can start in any state without going through the
// transitions that lead to it. Writer, engine and observer are the ones that replacement tests
// must match or differ from.
MicRecoveryLifecycle lifecycle(MicrophoneCaptureState state = MicrophoneCaptureState::healthy)
{
    MicRecoveryLifecycle value(recording, &writer, &engine, &observer);
    value.captureState = state;
    return value;
}
} // namespace

class TestMicRouteRecoveryState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void routeAttempts()
    {
        // A chosen device gives two attempts in this order: the device itself, then a fallback.
        // The fallback still carries the requested UID but does not insist on binding to it, so
        // the wish survives for a later reclaim.
        const QString uid = QStringLiteral("alsa_input.usb-Blue_Yeti");
        QCOMPARE(
            MicRouteAttemptPolicy::attempts(uid),
            QList<MicRouteAttempt>({MicRouteAttempt::pinned(uid), MicRouteAttempt::fallback(uid)}));
        QVERIFY(MicRouteAttemptPolicy::attempts(uid).at(0).requiresPinnedBinding());
        QVERIFY(!MicRouteAttemptPolicy::attempts(uid).at(1).requiresPinnedBinding());
        QCOMPARE(MicRouteAttemptPolicy::attempts(uid).at(1).requestedUid(), uid);
        // Without a chosen device there is nothing to fall back from, so there is a single
        // attempt.
        QCOMPARE(MicRouteAttemptPolicy::attempts(std::nullopt),
                 QList<MicRouteAttempt>({MicRouteAttempt::automatic()}));
    }

    // The device actually bound is B in every row. A pinned route records only the requested A, a
    // fallback records both A and B, and an automatic route records B.
    void committedRoute_data()
    {
        QTest::addColumn<MicRouteAttempt>("attempt");
        QTest::addColumn<MicBoundRoute>("route");
        const QString a = QStringLiteral("A"), b = QStringLiteral("B");
        QTest::newRow("pinned") << MicRouteAttempt::pinned(a) << MicBoundRoute::pinned(a);
        QTest::newRow("fallback keeps the requested device")
            << MicRouteAttempt::fallback(a) << MicBoundRoute::fallback(a, b);
        QTest::newRow("automatic") << MicRouteAttempt::automatic() << MicBoundRoute::automatic(b);
    }

    void committedRoute()
    {
        QFETCH(MicRouteAttempt, attempt);
        QFETCH(MicBoundRoute, route);
        QCOMPARE(MicRouteAttemptPolicy::committedRoute(attempt, QStringLiteral("B")), route);
    }

    // Healthy acts when the pinned device goes missing, and fallback acts when it is present
    // again. Degraded tries in both cases and is the only state with automatic recovery.
    // Recovering does neither, since an attempt is already under way.
    void reclaim_data()
    {
        QTest::addColumn<MicrophoneCaptureState>("state");
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("reclaim");
        QTest::addColumn<bool>("automaticRecovery");
        using S = MicrophoneCaptureState;
        QTest::newRow("healthy, present") << S::healthy << true << false << false;
        QTest::newRow("healthy, missing") << S::healthy << false << true << false;
        QTest::newRow("fallback, present") << S::fallback << true << true << false;
        QTest::newRow("fallback, missing") << S::fallback << false << false << false;
        QTest::newRow("degraded, present") << S::degraded << true << true << true;
        QTest::newRow("degraded, missing") << S::degraded << false << true << true;
        QTest::newRow("recovering, present") << S::recovering << true << false << false;
        QTest::newRow("recovering, missing") << S::recovering << false << false << false;
    }

    void reclaim()
    {
        QFETCH(MicrophoneCaptureState, state);
        QFETCH(bool, present);
        QFETCH(bool, reclaim);
        QFETCH(bool, automaticRecovery);
        QCOMPARE(MicRouteReclaimPolicy::shouldAttemptReclaim(state, present), reclaim);
        QCOMPARE(MicRouteReclaimPolicy::shouldAttemptAutomaticRecovery(state), automaticRecovery);

        // The lifecycle answers the same, except that while recovering it keeps
        // the change for later.
        auto value = lifecycle(state);
        // While recovering this returns false for either availability, but the change is
        // remembered.
        QCOMPARE(value.observePinnedAvailability(present), reclaim);
        const bool deferred = state == MicrophoneCaptureState::recovering;
        // Taking the deferred change also clears it, so the second call is false and one change is
        // not handled twice.
        QCOMPARE(value.takeDeferredPinnedReconciliation(), deferred);
        QCOMPARE(value.takeDeferredPinnedReconciliation(), false);
    }

    // Retry is chosen only when a moved generation is the sole obstacle. Cancelled, stopping or
    // another recording each lead to abandon, whatever the generation.
    void commitAction_data()
    {
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<bool>("current");
        QTest::addColumn<bool>("generationCurrent");
        QTest::addColumn<MicReplacementCommitAction>("action");
        using A = MicReplacementCommitAction;
        QTest::newRow("all clear") << false << false << true << true << A::commit;
        QTest::newRow("generation moved on") << false << false << true << false << A::retry;
        // Both reasons apply here, and abandon must win; a retry would go on working for a
        // cancelled request.
        QTest::newRow("cancelled, generation moved on")
            << true << false << true << false << A::abandon;
        QTest::newRow("cancelled") << true << false << true << true << A::abandon;
        QTest::newRow("stopping") << false << true << true << true << A::abandon;
        QTest::newRow("another recording") << false << false << false << true << A::abandon;
        QTest::newRow("another recording, generation moved on")
            << false << false << false << false << A::abandon;
    }

    void commitAction()
    {
        QFETCH(bool, cancelled);
        QFETCH(bool, stopping);
        QFETCH(bool, current);
        QFETCH(bool, generationCurrent);
        QFETCH(MicReplacementCommitAction, action);
        QCOMPARE(
            MicReplacementCommitPolicy::action(cancelled, stopping, current, generationCurrent),
            action);
    }

    // A replacement must keep the writer, so that the recording goes on in the same output, and
    // must bring both a new engine and a new observer. Each rejected row breaks just one of these
    // conditions.
    void acceptReplacement_data()
    {
        QTest::addColumn<const void *>("writerIdentity");
        QTest::addColumn<const void *>("engineIdentity");
        QTest::addColumn<const void *>("observerIdentity");
        QTest::addColumn<bool>("accepted");
        // The casts give each value the exact type of its column; Qt Test asserts when a streamed
        // type differs.
        QTest::newRow("fresh engine and observer")
            << (const void *)&writer << (const void *)&otherEngine << (const void *)&otherObserver
            << true;
        QTest::newRow("another writer") << (const void *)&otherWriter << (const void *)&otherEngine
                                        << (const void *)&otherObserver << false;
        QTest::newRow("same engine") << (const void *)&writer << (const void *)&engine
                                     << (const void *)&otherObserver << false;
        QTest::newRow("same observer") << (const void *)&writer << (const void *)&otherEngine
                                       << (const void *)&observer << false;
    }

    void acceptReplacement()
    {
        QFETCH(const void *, writerIdentity);
        QFETCH(const void *, engineIdentity);
        QFETCH(const void *, observerIdentity);
        QFETCH(bool, accepted);

        auto value = lifecycle(MicrophoneCaptureState::recovering);
        // A full copy, so that the comparison below covers every compared field and not only the
        // identities.
        const auto before = value;
        QCOMPARE(value.acceptReplacement(writerIdentity, engineIdentity, observerIdentity),
                 accepted);
        if (!accepted) {
            // A rejected replacement changes nothing: the state is still recovering and the old
            // engine is still the current one.
            QCOMPARE(value, before);
            return;
        }
        // Accepting moves recovering to healthy. The last check depends on that, because a
        // lifecycle that is still recovering refuses to start a recovery.
        QCOMPARE(value.captureState, MicrophoneCaptureState::healthy);
        QCOMPARE(value.engineIdentity, engineIdentity);
        QCOMPARE(value.observerIdentity, observerIdentity);
        // The replaced engine's late reports no longer start a recovery.
        QVERIFY(!value.shouldRecover(recording, &engine));
        QVERIFY(value.shouldRecover(recording, engineIdentity));
    }

    // Only healthy and fallback start a recovery, and only for the current recording and engine.
    // Degraded is refused here although shouldAttemptAutomaticRecovery() accepts it, so the two
    // answers are not interchangeable.
    void shouldRecover_data()
    {
        QTest::addColumn<MicrophoneCaptureState>("state");
        QTest::addColumn<bool>("sameRecording");
        QTest::addColumn<bool>("sameEngine");
        QTest::addColumn<bool>("recover");
        using S = MicrophoneCaptureState;
        QTest::newRow("healthy") << S::healthy << true << true << true;
        QTest::newRow("fallback") << S::fallback << true << true << true;
        QTest::newRow("recovering") << S::recovering << true << true << false;
        QTest::newRow("degraded") << S::degraded << true << true << false;
        QTest::newRow("another recording") << S::healthy << false << true << false;
        QTest::newRow("another engine") << S::healthy << true << false << false;
    }

    void shouldRecover()
    {
        QFETCH(MicrophoneCaptureState, state);
        QFETCH(bool, sameRecording);
        QFETCH(bool, sameEngine);
        QFETCH(bool, recover);
        const auto value = lifecycle(state);
        // createUuid() makes a new random id, which differs from the fixed recording id.
        QCOMPARE(value.shouldRecover(sameRecording ? recording : QUuid::createUuid(),
                                     sameEngine ? &engine : &otherEngine),
                 recover);
    }

    void restartGateAdmitsOneAtATime()
    {
        MicRestartGate gate;
        QVERIFY(gate.requestRestart());
        // The first restart is still running, so a second request is refused until
        // restartFinished() is called.
        QVERIFY(!gate.requestRestart());
        gate.restartFinished();
        QVERIFY(gate.requestRestart());
        // Stopping begins while the restart admitted above is still running.
        gate.beginStopping();
        // Finishing that restart must not open the gate again, or a restart could begin during
        // shutdown.
        gate.restartFinished();
        QVERIFY(!gate.requestRestart());
        // Asked twice to show that a refused request does not change the gate.
        QVERIFY(!gate.requestRestart());
    }
};

QTEST_GUILESS_MAIN(TestMicRouteRecoveryState)
#include "tst_MicRouteRecoveryState.moc"
