#include "PulseAudioServer.h"
#include "RecordingClock.h"
#include "base/SerialQueue.h"
#include "platform/audio/PulseSourceWatch.h"

#include <QTest>

#include <atomic>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

namespace {

const QString extraSource = QStringLiteral("module-null-source source_name=extra");

struct Changes
{
    std::atomic<int> count = 0;
    std::function<void()> callback()
    {
        return [this] { ++count; };
    }
};

} // namespace

// The device-list watch against a private sound server.
class TestPulseSourceWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reportsSourceChangesAcrossARestart()
    {
        PulseAudioServer server(PulseAudioServer::captureSetup());
        QVERIFY2(server.isRunning(), qPrintable(server.errorText()));
        RecordingClock clock;
        Changes changes;
        auto started = PulseSourceWatch::start(SerialQueue::labelFor(QStringLiteral(".test-watch")),
                                               changes.callback(), clock);
        QVERIFY(started);
        const std::shared_ptr<PulseSourceWatch> watch = std::move(started).value();

        QVERIFY(server.loadModule(extraSource));
        QTRY_VERIFY(changes.count >= 1);
        const int beforeUnload = changes.count;
        QVERIFY(server.unloadModule(extraSource));
        QTRY_VERIFY(changes.count > beforeUnload);

        // Gone: the watch tries again every half second while there is no server.
        server.kill();
        const int whileAway = changes.count;
        QTRY_VERIFY(clock.deadlineIntervals().size() >= 2);
        QVERIFY2(server.restart(), qPrintable(server.errorText()));
        // Back: one change for whatever happened meanwhile, and watching again.
        // PipeWire's PulseAudio server lets clients in before the test's devices
        // are loaded again, so there each device brings a change of its own.
        if (server.isPipeWire())
            QTRY_VERIFY_WITH_TIMEOUT(changes.count > whileAway, 5000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(changes.count.load(), whileAway + 1, 5000);
        const QList<std::chrono::milliseconds> waits = clock.deadlineIntervals();
        QVERIFY(std::all_of(waits.begin(), waits.end(), [](auto wait) { return wait == 500ms; }));
        const int back = changes.count;
        QVERIFY(server.loadModule(extraSource));
        QTRY_VERIFY(changes.count > back);

        // Stopped: a second watch sees the next change, the first does not.
        watch->stop();
        const int atStop = changes.count;
        Changes later;
        auto second = PulseSourceWatch::start(SerialQueue::labelFor(QStringLiteral(".test-watch")),
                                              later.callback(), clock);
        QVERIFY(second);
        QVERIFY(server.unloadModule(extraSource));
        QTRY_VERIFY(later.count >= 1);
        QCOMPARE(changes.count.load(), atStop);
        (*second)->stop();
    }

    void failsWithoutAServer()
    {
        PulseAudioServer server(PulseAudioServer::captureSetup());
        server.kill();
        Changes changes;
        QVERIFY(!PulseSourceWatch::start(SerialQueue::labelFor(QStringLiteral(".test-watch")),
                                         changes.callback()));
    }
};

QTEST_GUILESS_MAIN(TestPulseSourceWatch)
#include "tst_PulseSourceWatch.moc"
