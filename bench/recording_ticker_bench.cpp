// Times the recording ticker: 100,000 ticks of a running recording whose two track
// files grow at 96,000 bytes a second each (a writer thread appends to them in real
// time), with auto-stop and the talk-time nudge on. Prints the median and the 99th
// percentile of one tick, taken around the virtual-time step that runs it.
//
//     bench_recording_ticker [ticks]

#include "CoordinatorRig.h"
#include "recording/RecordingCoordinator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

namespace {

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    return values[index];
}

// Appends 96,000 bytes a second to each track, in 10 ms pieces, until stopped.
class TrackGrowth
{
public:
    explicit TrackGrowth(const QString &directory)
        : m_thread([this, directory] { run(directory); })
    { }
    ~TrackGrowth()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    void run(const QString &directory)
    {
        QFile mic(directory + QStringLiteral("/mic.wav"));
        QFile system(directory + QStringLiteral("/system.wav"));
        if (!mic.open(QIODevice::WriteOnly) || !system.open(QIODevice::WriteOnly))
            return;
        const QByteArray piece(960, '\x11');
        auto next = std::chrono::steady_clock::now();
        while (!m_stop) {
            mic.write(piece);
            system.write(piece);
            mic.flush();
            system.flush();
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    }

    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int ticks = args.size() > 1 ? args[1].toInt() : 100000;

    CoordinatorRig rig;
    rig.preferences.setAutoStopRecording(true);
    rig.preferences.setMaxRecordingMinutes(480);
    rig.preferences.setMonologueNudgeEnabled(true);
    RecordingCoordinator &coordinator = rig.make();
    rig.startRecording();
    TrackGrowth growth(*rig.fakeCapture.directory);
    rig.tracker().onSpeakerChange(0);

    std::vector<double> micros;
    micros.reserve(size_t(ticks));
    QElapsedTimer timer;
    for (int i = 0; i < ticks; ++i) {
        // A loud room: no silence run, and the detector sees microphone activity.
        rig.fakeCapture.peak = 0.1f + float(i % 7) * 0.1f;
        timer.start();
        rig.clock.advance(RecordingCoordinator::tickInterval);
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    if (!coordinator.state().is<RecordingState::Recording>()
        || coordinator.currentSizes().micBytes == 0) {
        std::fprintf(stderr, "the recording did not run through the ticks\n");
        return 1;
    }
    std::printf("%d recording ticks: median %.2f us, 99th percentile %.2f us, max %.2f us "
                "(targets under 20 us and 100 us)\n",
                ticks, percentile(micros, 0.5), percentile(micros, 0.99),
                *std::max_element(micros.begin(), micros.end()));
    return 0;
}
