#pragma once

#include "capture/AudioCaptureError.h"
#include "capture/AudioCaptureService.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <optional>

namespace quenrow::test {

class PulseAudioServer;

// What `sox <file> -n trim <from> <length> stat` says about part of a track.
struct TrackStat
{
    bool ok = false;
    double maximumAmplitude = 0;
    double rmsAmplitude = 0;
    double roughFrequency = 0;
    QString text;
};
TrackStat trackStat(const QString &path, double from, double length);

// Seconds at which each burst of sound begins in a 48 kHz mono track: the first
// sample above `threshold` after at least 200 ms below it.
QList<double> burstOnsets(const QString &path, int threshold = 3000);
// 100 ms of 1 kHz every 500 ms, `count` times.
bool writeBursts(const QString &path, int count);
// Seconds the sink has rendered ahead, as `pactl list sinks` reports it; -1 if unknown.
double sinkLatency(const PulseAudioServer &server, const QString &sink);

// Runs a start (or any task that throws AudioCaptureError) to its end; answers
// what it threw.
std::optional<AudioCaptureError> captureFailureOf(QCoro::Task<> task);

struct CaptureStopResult
{
    std::optional<QUrl> directory;
    std::optional<AudioCaptureError> error;
};
CaptureStopResult captureStopOf(AudioCaptureService &service);

// The recording's capture epoch on monotonicSeconds(), from its wall-clock start
// (to the millisecond).
double captureEpoch(AudioCaptureService &service);

} // namespace quenrow::test
