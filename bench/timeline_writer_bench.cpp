// Writes one hour of microphone-sized buffers (4,096 frames) through the timeline
// writer into a real mic.wav, with a gap or an overlap every few seconds, and prints
// the median time of the whole track: every write, then the close that makes it durable.
//
//     bench_timeline_writer [runs] [folder]

#include "capture/CanonicalAudioTimelineWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quenrow;

namespace {

// The values come in by copy, so sorting them leaves the caller's vector in run order. An even
// count averages the two middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Run
{
    double writeSeconds = 0;
    double closeSeconds = 0;
    qint64 fileFrames = 0;
    qint64 expectedFrames = 0;
};

Run writeOneHour(const QString &folder)
{
    // Samples follow a ramp that wraps inside -10,000 to 9,999, so they fit in 16 bits: i = 541
    // gives 20,017 % 20,000 - 10,000 = -9,983.
    constexpr double rate = 48000;
    constexpr qint64 bufferFrames = 4096;
    constexpr qint64 hourFrames = 3600 * 48000;
    PcmBuffer buffer {PcmFormat::canonical(), std::vector<qint16>(bufferFrames)};
    for (qint64 i = 0; i < bufferFrames; ++i)
        buffer.samples[size_t(i)] = qint16((i * 37) % 20000 - 10000);

    const QUrl url = QUrl::fromLocalFile(folder + QStringLiteral("/mic.wav"));
    auto writer = AudioFileWriter::create(url, PcmFormat::canonical());
    if (!writer) {
        std::fprintf(stderr, "could not create %s\n", qPrintable(url.toLocalFile()));
        std::exit(1);
    }
    // Buffers are stamped in absolute seconds, so frame 0 falls at 5000.0 and not at zero.
    const double epoch = 5000.0;
    CanonicalAudioTimelineWriter timeline(writer.value(), PcmFormat::canonical(), epoch);

    Run run;
    QElapsedTimer timer;
    timer.start();
    qint64 frame = 0;
    // The first break comes at b = 34, where 34 / 35 is 0 and the position steps back 500 frames;
    // b = 69 gives 1 and skips 4,800. The last buffer may end beyond the hour.
    for (int b = 0; frame < hourFrames; ++b) {
        // About every 3 s the stream skips ahead by 0.1 s, or steps back by 500 frames.
        if (b % 35 == 34)
            frame += (b / 35) % 2 ? 4800 : -500;
        timeline.write(buffer, epoch + double(frame) / rate);
        frame += bufferFrames;
    }
    run.writeSeconds = double(timer.nsecsElapsed()) / 1e9;
    timer.restart();
    // The sense is the reverse of create() above: a result that tests true here means the close
    // failed.
    if (writer.value()->close()) {
        std::fprintf(stderr, "closing the track failed\n");
        std::exit(1);
    }
    run.closeSeconds = double(timer.nsecsElapsed()) / 1e9;
    // Takes off a 44-byte WAV header and counts two bytes for each mono frame. The size is read
    // after the close and outside both timings.
    run.fileFrames = (QFileInfo(url.toLocalFile()).size() - 44) / 2;
    // The end of the last buffer on the timeline, which differs from the sum of the buffers
    // because of the gaps and overlaps.
    run.expectedFrames = frame;
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runs = args.size() > 1 ? args[1].toInt() : 7;
    const QString parent = args.size() > 2 ? args[2] : QString();

    std::vector<double> totals;
    std::vector<double> writes;
    std::vector<double> closes;
    for (int i = 0; i < runs; ++i) {
        // Each run gets a fresh folder that is deleted at the end of the iteration, so tracks of
        // about 346 MB do not pile up.
        QTemporaryDir dir(parent.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench-XXXXXX")
                                           : parent + QStringLiteral("/bench-XXXXXX"));
        const Run run = writeOneHour(dir.path());
        // A wrong length ends the benchmark, so no timing is printed for a track that lost or
        // gained frames.
        if (run.fileFrames != run.expectedFrames) {
            std::fprintf(stderr, "file holds %lld frames, the timeline %lld\n",
                         qlonglong(run.fileFrames), qlonglong(run.expectedFrames));
            return 1;
        }
        // Totals are kept separately because the median of the sums need not equal the sum of the
        // two medians.
        totals.push_back(run.writeSeconds + run.closeSeconds);
        writes.push_back(run.writeSeconds);
        closes.push_back(run.closeSeconds);
    }
    std::printf("one hour of 4096-frame buffers over %d runs: median %.3f s (writes %.3f s, "
                "close %.3f s; min %.3f, max %.3f; target under 2 s)\n",
                runs, median(totals), median(writes), median(closes),
                *std::min_element(totals.begin(), totals.end()),
                *std::max_element(totals.begin(), totals.end()));
    return 0;
}
