/*
 * Measures recorded audio and drives the capture service from plain, blocking test code. Sox
 * generates the test bursts and reports amplitude and frequency, while burst onsets are found by
 * scanning the samples directly. The coroutine wrappers turn a thrown AudioCaptureError into a
 * value, and QCoro::waitFor runs them to completion.
 */
#include "CaptureTesting.h"

#include "PulseAudioServer.h"
#include "base/MonotonicTime.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

namespace quenrow::test {

namespace {

// The error is written through a reference, so the caller's variable must outlive the task;
// waiting for the task in the same function ensures that. Other exception types pass through.
QCoro::Task<> catching(QCoro::Task<> task, std::optional<AudioCaptureError> &error)
{
    try {
        co_await std::move(task);
    } catch (const AudioCaptureError &thrown) {
        error = thrown;
    }
}

QCoro::Task<> stopping(QCoro::Task<QUrl> task, CaptureStopResult &result)
{
    try {
        result.directory = co_await std::move(task);
    } catch (const AudioCaptureError &thrown) {
        result.error = thrown;
    }
}

} // namespace

TrackStat trackStat(const QString &path, double from, double length)
{
    QProcess sox;
    sox.start(QStringLiteral("sox"),
              {path, QStringLiteral("-n"), QStringLiteral("trim"), QString::number(from, 'f', 3),
               QString::number(length, 'f', 3), QStringLiteral("stat")});
    TrackStat stat;
    // On a timeout or a non-zero exit the result keeps ok == false and its zeros.
    if (!sox.waitForFinished(10000) || sox.exitCode() != 0)
        return stat;
    // The sox stat effect prints its report on standard error.
    stat.text = QString::fromLocal8Bit(sox.readAllStandardError());
    const auto field = [&stat](const QString &name) {
        const QRegularExpression line(name + QStringLiteral(":\\s*(-?[0-9.]+)"));
        // A field missing from the report reads as 0, since an empty capture converts to 0.
        return line.match(stat.text).captured(1).toDouble();
    };
    stat.maximumAmplitude = field(QStringLiteral("Maximum amplitude"));
    stat.rmsAmplitude = field(QStringLiteral("RMS\\s+amplitude"));
    stat.roughFrequency = field(QStringLiteral("Rough\\s+frequency"));
    stat.ok = true;
    return stat;
}

QList<double> burstOnsets(const QString &path, int threshold)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 44)
        return {};
    // Everything after the first 44 bytes, the size of a plain WAV header, is read as 16-bit
    // samples.
    const auto *samples = reinterpret_cast<const qint16 *>(bytes.constData() + 44);
    const qsizetype count = (bytes.size() - 44) / 2;
    QList<double> onsets;
    // Starting a full second back lets a loud sample at index 0 count as an onset.
    qsizetype lastLoud = -48000;
    for (qsizetype i = 0; i < count; ++i) {
        if (qAbs(samples[i]) < threshold)
            continue;
        // A sine dips below the threshold at each zero crossing, so only a gap of 9600 samples
        // (0.2 s) starts a new burst. With the last loud sample at 4799 and the next at 24000, the
        // gap is 19201 and the onset is 0.5 s.
        if (i - lastLoud >= 9600)
            onsets.append(i / 48000.0);
        lastLoud = i;
    }
    return onsets;
}

bool writeBursts(const QString &path, int count)
{
    // Each cycle is 0.1 s of tone plus 0.4 s of padding. Sox counts repeats beyond the first play,
    // so a count of 3 passes 2.
    return QProcess::execute(QStringLiteral("sox"),
                             {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                              QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                              QStringLiteral("16"), path, QStringLiteral("synth"),
                              QStringLiteral("0.1"), QStringLiteral("sine"), QStringLiteral("1000"),
                              QStringLiteral("vol"), QStringLiteral("0.5"), QStringLiteral("pad"),
                              QStringLiteral("0"), QStringLiteral("0.4"), QStringLiteral("repeat"),
                              QString::number(count - 1)})
        == 0;
}

double sinkLatency(const PulseAudioServer &server, const QString &sink)
{
    const QString text = server.pactl({QStringLiteral("list"), QStringLiteral("sinks")});
    // The newline straight after the name rules out sinks that merely share a prefix, and the lazy
    // group stops at the first latency line that follows.
    const QRegularExpression latency(QStringLiteral("Name: ") + QRegularExpression::escape(sink)
                                     + QStringLiteral("\\n(?:.*\\n)*?\\s*Latency: (\\d+) usec"));
    const QRegularExpressionMatch match = latency.match(text);
    // Microseconds become seconds: 25000 gives 0.025.
    return match.hasMatch() ? match.captured(1).toDouble() / 1e6 : -1;
}

std::optional<AudioCaptureError> captureFailureOf(QCoro::Task<> task)
{
    std::optional<AudioCaptureError> error;
    QCoro::waitFor(catching(std::move(task), error));
    return error;
}

CaptureStopResult captureStopOf(AudioCaptureService &service)
{
    CaptureStopResult result;
    QCoro::waitFor(stopping(service.stop(), result));
    return result;
}

double captureEpoch(AudioCaptureService &service)
{
    const double now = monotonicSeconds();
    const QDateTime wallNow = QDateTime::currentDateTimeUtc();
    // Subtracts the wall-clock age of the recording from the monotonic time: at 500.0, a session
    // started 2.5 s ago gives 497.5. The service must have a session, and a wall clock adjusted
    // since the start shifts the result.
    return now - service.session()->startedAt.msecsTo(wallNow) / 1000.0;
}

} // namespace quenrow::test
