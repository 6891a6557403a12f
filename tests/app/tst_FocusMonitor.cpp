/*
 * Checks that a FocusMonitor reports Focus only after its desktop service has answered a probe
 * with yes, and that it then follows the state read from that service. Each test moves a fake
 * desktop into the monitor but keeps a reference to it, through which it changes the answers and
 * reads the call counters. That reference is valid only while the monitor lives.
 */
#include "app/FocusMonitor.h"
#include "platform/focus/DoNotDisturbService.h"

#include <QCoro/QCoroSignal>
#include <QTest>

using namespace quenrow;

namespace {

// A desktop whose support and Do Not Disturb state the test sets; the probe
// waits for answer() when asked to.
class FakeDoNotDisturb : public QObject, public DoNotDisturbService
{
    Q_OBJECT

public:
    QCoro::Task<bool> probe() override
    {
        // Counted before any waiting, so a probe that is still pending already shows in the total.
        ++probes;
        if (waitForAnswer)
            co_await qCoro(this, &FakeDoNotDisturb::answered);
        co_return supported;
    }

    std::optional<bool> isOn() override
    {
        ++reads;
        return state;
    }

    bool supported = false;
    bool waitForAnswer = false;
    std::optional<bool> state = false;
    int probes = 0;
    int reads = 0;

Q_SIGNALS:
    void answered();
};

} // namespace

class TestFocusMonitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unauthorisedNeverAsksTheDesktop()
    {
        auto owned = std::make_unique<FakeDoNotDisturb>();
        FakeDoNotDisturb &desktop = *owned;
        // The desktop claims Focus is on although its probe says unsupported, so a monitor that
        // read the state anyway would be caught by the result as well as by the read counter.
        desktop.state = true;
        FocusMonitor monitor(std::move(owned));
        QVERIFY(!monitor.authorized());
        QVERIFY(!monitor.isInFocusMode());
        QCoro::waitFor(monitor.requestAuthorizationIfNeeded());
        QVERIFY(!monitor.authorized());
        QVERIFY(!monitor.isInFocusMode());
        QCOMPARE(desktop.reads, 0);
    }

    void authorisedFollowsTheDesktop()
    {
        auto owned = std::make_unique<FakeDoNotDisturb>();
        FakeDoNotDisturb &desktop = *owned;
        desktop.supported = true;
        FocusMonitor monitor(std::move(owned));
        QCoro::waitFor(monitor.requestAuthorizationIfNeeded());
        QVERIFY(monitor.authorized());
        QVERIFY(!monitor.isInFocusMode());
        desktop.state = true;
        QVERIFY(monitor.isInFocusMode());
        // An unreadable state counts as no Focus.
        desktop.state.reset();
        QVERIFY(!monitor.isInFocusMode());
    }

    void eachRequestLooksAgainKeepingTheOldAnswerMeanwhile()
    {
        auto owned = std::make_unique<FakeDoNotDisturb>();
        FakeDoNotDisturb &desktop = *owned;
        desktop.supported = true;
        desktop.state = true;
        FocusMonitor monitor(std::move(owned));
        QCoro::waitFor(monitor.requestAuthorizationIfNeeded());
        QVERIFY(monitor.isInFocusMode());

        desktop.supported = false;
        desktop.waitForAnswer = true;
        // The task runs up to the probe's wait and returns unfinished, so the earlier yes must
        // still hold on the next line. The signal has to be emitted after this point: sent
        // earlier, nobody would be waiting for it and waitFor() would not return.
        auto request = monitor.requestAuthorizationIfNeeded();
        QVERIFY(monitor.authorized());
        Q_EMIT desktop.answered();
        QCoro::waitFor(request);
        QVERIFY(!monitor.authorized());
        QVERIFY(!monitor.isInFocusMode());
        // One probe for each request: being authorised already does not spare the second one.
        QCOMPARE(desktop.probes, 2);
    }
};

QTEST_GUILESS_MAIN(TestFocusMonitor)
#include "tst_FocusMonitor.moc"
