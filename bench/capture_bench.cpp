// Measures what a running recording costs our process: a two-track recording
// against a private sound server (the tests' own) while a tone plays into its
// output, for a given number of seconds. Reports the process's CPU time and the
// growth of its resident memory between the end of the start and the stop.
//
//     bench_capture [seconds]
//     QUENROW_TEST_SOUND_SERVER=pipewire bench_capture [seconds]

#include "IsolatedHome.h"
#include "ProcessStats.h"
#include "PulseAudioServer.h"
#include "capture/AudioCaptureService.h"
#include "platform/processes/HeapPolicy.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <cstdio>

using namespace quenrow;
using namespace quenrow::bench;
using namespace quenrow::test;

namespace {

// Suspends the calling coroutine without blocking the thread: the event loop keeps running, so the
// recording's own events are still handled during the wait.
QCoro::Task<> sleepFor(int milliseconds)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(milliseconds);
    co_await timer;
}

// Runs one recording from start to stop and returns the process's exit status: 0 after the report
// is printed, 1 when starting or stopping fails.
QCoro::Task<int> record(AudioCaptureService &service, int seconds)
{
    try {
        auto starting = service.start(QUuid::createUuid(), false);
        co_await std::move(starting);
    } catch (const AudioCaptureError &error) {
        std::fprintf(stderr, "start failed: %s\n", qPrintable(error.description()));
        co_return 1;
    }
    // The first buffers and the writers' queues settle in the first second.
    auto settling = sleepFor(1000);
    co_await std::move(settling);
    // The baselines are taken after the settling second, so the cost of starting is in none of the
    // figures.
    const double cpuStart = cpuSeconds();
    const double residentStart = residentMiB();
    const auto wallStart = quenrow::bench::Clock::now();
    auto recording = sleepFor(seconds * 1000);
    co_await std::move(recording);
    // Read before the stop, so the work of finishing the files is not charged to the running
    // recording.
    const double cpu = cpuSeconds() - cpuStart;
    const double growth = residentMiB() - residentStart;
    const double wall = quenrow::bench::seconds(wallStart);
    const CaptureSizes sizes = service.getSize();
    try {
        auto stopping = service.stop();
        co_await std::move(stopping);
    } catch (const AudioCaptureError &error) {
        std::fprintf(stderr, "stop failed: %s\n", qPrintable(error.description()));
        co_return 1;
    }
    // Past the 44-byte WAV header, 96000 bytes make one second of audio: 5,760,044 bytes print as
    // 60.0 s. The sizes count from the start of the recording, so they include the settling second
    // that the wall time leaves out.
    std::printf("recorded %.1f s: mic.wav %.1f s, system.wav %.1f s of audio\n", wall,
                double(sizes.micBytes - 44) / 96000, double(sizes.systemBytes - 44) / 96000);
    std::printf("process CPU time      %.3f s (%.2f %% of one core; target < 1.2 s per 60 s)\n",
                cpu, 100 * cpu / wall);
    std::printf("resident memory growth %.2f MiB (from %.1f MiB; target < 5 MB)\n", growth,
                residentStart);
    std::printf("load average          %.2f\n", loadAverage());
    co_return 0;
}

// The status is written before the quit, because main returns it as soon as the event loop ends.
// The references stay valid since main is still inside that loop.
QCoro::Task<> recordAndQuit(AudioCaptureService &service, int seconds, int &status)
{
    auto recording = record(service, seconds);
    status = co_await std::move(recording);
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char **argv)
{
    HeapPolicy::keepFreedMemoryForReuse(); // as the app does
    QCoreApplication app(argc, argv);
    // Text that is not a number converts to 0 and so ends in the usage message, like a negative
    // length.
    const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 60;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: bench_capture [seconds]\n");
        return 2;
    }
    const IsolatedHome home;
    PulseAudioServer server(PulseAudioServer::captureSetup());
    if (!server.isRunning()) {
        std::fprintf(stderr, "sound server: %s\n", qPrintable(server.errorText()));
        return 1;
    }
    std::printf("sound server           %s\n",
                qPrintable(server.pactl({QStringLiteral("info")})
                               .section(QStringLiteral("Server Name: "), 1)
                               .section(u'\n', 0, 0)));
    QTemporaryDir sounds;
    const QString tone = sounds.filePath(QStringLiteral("tone.wav"));
    // Ten seconds longer than the measured time, to cover the start and the settling second, so
    // that the tone does not run out while recording.
    if (!PulseAudioServer::writeTone(tone, seconds + 10, 440, 0.5)) {
        std::fprintf(stderr, "could not write the tone\n");
        return 1;
    }
    const auto player = server.play(QStringLiteral("speakers"), tone);

    AudioCaptureService::Options options;
    options.pinnedMicUID = [] { return std::optional<QString>(); };
    AudioCaptureService service(options);
    int status = 0;
    // Deferred until the event loop runs, as a quit called before exec would be lost.
    QTimer::singleShot(0, &app, [&] { recordAndQuit(service, seconds, status); });
    app.exec();
    // The tone outlasts the recording, so the player is ended here rather than waited out, and is
    // gone before its sound file is removed.
    player->kill();
    player->waitForFinished();
    return status;
}
