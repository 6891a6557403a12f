// Records N seconds (default 10) through the capture service from the sound
// server's default input and output, then prints the recording folder. For a
// manual check on a desktop with real devices (PipeWire or PulseAudio); play
// something and speak meanwhile, then listen to mic.wav and system.wav.
#include "capture/AudioCaptureService.h"
#include "platform/audio/PulseConnection.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUuid>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <cstdio>

using namespace quenrow;

namespace {

QCoro::Task<int> record(AudioCaptureService &service, int seconds)
{
    try {
        auto starting = service.start(QUuid::createUuid(), true);
        co_await std::move(starting);
    } catch (const AudioCaptureError &error) {
        std::fprintf(stderr, "start failed: %s\n", qPrintable(error.description()));
        co_return 1;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "start failed: %s\n", error.what());
        co_return 1;
    }
    std::fprintf(stderr, "recording for %d s into %s\n", seconds,
                 qPrintable(service.recordingDirectory()->toLocalFile()));
    for (int tick = 0; tick < seconds * 4; ++tick) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(250);
        co_await timer;
        const CaptureSizes sizes = service.getSize();
        std::fprintf(stderr, "\rmic %lld B  system %lld B  peak %.3f   ",
                     static_cast<long long>(sizes.micBytes),
                     static_cast<long long>(sizes.systemBytes), service.consumeMicPeak());
    }
    std::fprintf(stderr, "\n");
    try {
        auto stopping = service.stop();
        const QUrl folder = co_await std::move(stopping);
        std::printf("%s\n", qPrintable(folder.toLocalFile()));
    } catch (const AudioCaptureError &error) {
        std::fprintf(stderr, "stop failed: %s\n", qPrintable(error.description()));
        co_return 1;
    }
    co_return 0;
}

QCoro::Task<> recordAndQuit(AudioCaptureService &service, int seconds, int &status)
{
    auto recording = record(service, seconds);
    status = co_await std::move(recording);
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: record-capture [seconds]\n");
        return 2;
    }
    // Says whether a check on a desktop ran on PipeWire or on PulseAudio.
    const auto sources = PulseConnection::querySources();
    if (sources)
        std::fprintf(stderr, "sound server: %s\n", qPrintable(sources.value().serverName));
    else
        std::fprintf(stderr, "sound server: unreachable (%s)\n",
                     qPrintable(sources.error().message));
    AudioCaptureService service;
    int status = 0;
    QTimer::singleShot(0, &app, [&] { recordAndQuit(service, seconds, status); });
    app.exec();
    return status;
}
