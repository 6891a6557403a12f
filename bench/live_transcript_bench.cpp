// The live transcript's main-thread work on a 90-minute two-track recording (48 kHz mono
// 16-bit, warm page cache):
//   1. cutting a 60 s delta (plus the 5 s overlap) of each track and the silence test on
//      both, with the microphone's delta digital silence (a full scan) and the system's
//      speech (the scan stops at once), and with both silent;
//   2. saving a segment cache of 2 x 2,000 segments;
//   3. one live refresh of 60 s of new audio on both tracks, with a recogniser that
//      answers at once: main-thread CPU time, the cache save on its own thread excluded;
//   4. lastMinutes(75) over a cache of 2 x 2,000 segments with enrollment active and a
//      speaker tracker that answers on its own worker thread over 60,000 history entries.
// Reports the median and the worst of each. Usage: bench_live_transcript [repetitions]
#include "ScriptedRecognitionEngine.h"
#include "base/SystemClock.h"
#include "meetings/MeetingStore.h"
#include "platform/paths/DataFolders.h"
#include "platform/processes/HeapPolicy.h"
#include "transcription/LiveTranscriptSource.h"
#include "transcription/PartySource.h"
#include "transcription/SegmentMerger.h"
#include "transcription/TranscriberService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

using namespace quenrow;
using quenrow::test::ScriptedRecognitionEngine;

namespace {

// Bytes of audio per second: 48,000 samples of 2 bytes in one channel. Offsets and lengths below
// are seconds times this, so 60 s is 5,760,000 bytes.
constexpr quint64 rate = 96000;
// 5,400 s at 96,000 bytes is 518,400,000 bytes, which still fits the 32-bit size fields of the WAV
// header.
constexpr quint64 recordingBytes = 90 * 60 * rate;
const QUuid meetingId = QUuid::fromString(QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427"));

// Gives exactly 44 bytes, the length writeTrack adds by hand when it sizes the file. Change one
// and the other must follow.
QByteArray header(quint32 dataBytes)
{
    QByteArray bytes("RIFF");
    // Appends the lowest byte first, as RIFF wants: 48000 is 0xBB80 and goes out as 80 BB 00 00.
    const auto le = [&bytes](quint32 value, int width) {
        for (int i = 0; i < width; ++i)
            bytes.append(char((value >> (8 * i)) & 0xff));
    };
    // The RIFF size leaves out its own tag and size field, 8 of the 44 header bytes, hence 36 plus
    // the audio.
    le(36 + dataBytes, 4);
    bytes += "WAVEfmt ";
    le(16, 4);
    le(1, 2);
    le(1, 2);
    le(48000, 4);
    le(96000, 4);
    le(2, 2);
    le(16, 2);
    bytes += "data";
    le(dataBytes, 4);
    return bytes;
}

// A track of `dataBytes`: holes up to the last `writtenBytes`, which are written for real,
// speech-like or zeros.
void writeTrack(const QString &path, quint64 dataBytes, quint64 writtenBytes, bool speech)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(header(quint32(dataBytes)));
    // Growing the file leaves a hole that reads as zeros and takes next to no disk space or time.
    // With 70 s written, the hole ends at 44 + 518,400,000 - 6,720,000 = 511,680,044, and the real
    // bytes follow from there. writtenBytes must not exceed dataBytes, or the unsigned difference
    // wraps.
    file.resize(qint64(44 + dataBytes - writtenBytes));
    file.seek(file.size());
    QByteArray piece(1 << 20, '\0');
    if (speech) {
        // The remainder is 0 to 250, so each byte is 1 to 251 and no sample can be zero. That is
        // what lets a silence scan stop at the first sample.
        for (qsizetype i = 0; i < piece.size(); ++i)
            piece[i] = char((i * 7919) % 251 + 1);
    }
    // The last write is cut to what is left: 6,720,000 bytes take six full pieces of 1,048,576 and
    // one of 428,544.
    for (quint64 done = 0; done < writtenBytes; done += quint64(piece.size()))
        file.write(piece.constData(), qint64(std::min<quint64>(piece.size(), writtenBytes - done)));
}

// Counts only the time the calling thread spends running, so waits for the disk or for another
// thread drop out. The value has no meaning alone; callers subtract two readings taken on the same
// thread.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Figures
{
    std::vector<double> samples;
    void add(double ms) { samples.push_back(ms); }
    void print(const char *what, double limit)
    {
        // Sorting puts the worst sample last. At least one sample is required. For an even count
        // the median is the upper of the middle two: with 50 samples it is the 26th smallest. The
        // limit is only printed, so missing it does not fail the run.
        std::sort(samples.begin(), samples.end());
        const double median = samples[samples.size() / 2];
        std::printf("%-58s median %7.2f ms  worst %7.2f ms  (target < %.0f ms)\n", what, median,
                    samples.back(), limit);
    }
};

// Segments last 2.0 s and start every 2.7 s, so 2,000 of them span the recording: the last starts
// at 1999 * 2.7 = 5397.3 s. They come out in ascending time. The offset of 1.3 s given to the
// system track makes its segments overlap the microphone's, so merging has real interleaving to
// do.
QList<TranscriptSegment> segments(TranscriptSegment::Track track, double offset)
{
    QList<TranscriptSegment> list;
    for (int i = 0; i < 2000; ++i) {
        const double start = offset + i * 2.7;
        list.append({track, start, start + 2.0,
                     QStringLiteral("segment %1 says something about the quarterly roadmap").arg(i),
                     0.9f, std::nullopt});
    }
    return list;
}

TranscriptSegmentCache bigCache(quint64 inspected)
{
    TranscriptSegmentCache cache = TranscriptSegmentCache::empty(meetingId);
    // Marks both tracks as handled from their first byte up to `inspected`. With the full
    // recording length passed in, no audio is left over for a refresh.
    for (auto *track : {&cache.mic, &cache.system}) {
        track->seedStartDataByte = 0;
        track->processedDataBytes = inspected;
        track->inspectedDataBytes = inspected;
    }
    cache.mic.segments = segments(TranscriptSegment::Track::mic, 0.0);
    cache.system.segments = segments(TranscriptSegment::Track::system, 1.3);
    // The last segment has the largest end because the list is built in ascending time.
    cache.mic.lastMaxEnd = cache.mic.segments.back().end;
    cache.system.lastMaxEnd = cache.system.segments.back().end;
    return cache;
}

// A stand-in for the speaker tracker: its history lives on a worker thread, and every
// query hops there and back, as the tracker's own do.
class WorkerTracker : public PartySource
{
public:
    // The history is filled after the thread has started, yet needs no lock: the worker touches it
    // only through partiesAt, which cannot be called before the constructor returns.
    WorkerTracker()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        // One entry every 0.09 s reaches 5399.91 s, the whole recording. Every seventh entry is
        // the other voice, so a window of a second or two holds both voices and the enrolled one
        // wins.
        for (int i = 0; i < 60000; ++i)
            m_history.push_back({i * 0.09, i % 7 == 0 ? 1 : 0});
    }
    // The thread must have stopped before the members go: destroying a running QThread aborts the
    // program, and m_context may be destroyed from here only once its thread no longer runs.
    ~WorkerTracker() override
    {
        m_thread.quit();
        m_thread.wait();
    }
    bool hasActiveEnrollment() const override { return true; }
    std::optional<PartyShare> partyAt(double time, double tolerance) const override
    {
        // Goes through the batch path, so a single query costs a full hop. front() is valid
        // because partiesAt gives one answer per query.
        return partiesAt({{time, tolerance}}).front();
    }
    QList<std::optional<PartyShare>> partiesAt(const QList<PartyQuery> &queries) const override
    {
        QList<std::optional<PartyShare>> answers;
        // The blocking connection holds the caller until the worker has run the lambda, which is
        // why it may capture `queries` and `answers` by reference. A call from the worker thread
        // itself would deadlock. The cast is needed because invokeMethod takes a non-const object.
        QMetaObject::invokeMethod(
            const_cast<QObject *>(&m_context),
            [&] {
                // The whole batch is answered in one hop, in the order of the queries, so callers
                // can match answers to queries by index.
                for (const auto &query : queries)
                    answers.append(walk(query.time, query.tolerance));
            },
            Qt::BlockingQueuedConnection);
        return answers;
    }

private:
    struct Entry
    {
        double time;
        int slot; // 0: the enrolled voice
    };
    // Counts the entries within the tolerance on either side, both ends included, and returns the
    // majority with its share. For time 1.0 and tolerance 1.0 the window is 0 to 2 s: 23 entries,
    // of which 0, 7, 14 and 21 are the other voice, so the answer is `you` with 19/23, about 0.83.
    std::optional<PartyShare> walk(double time, double tolerance) const
    {
        // The binary search relies on the history being in ascending time, as the constructor
        // builds it.
        auto it = std::lower_bound(m_history.begin(), m_history.end(), time - tolerance,
                                   [](const Entry &e, double t) { return e.time < t; });
        int you = 0, other = 0;
        for (; it != m_history.end() && it->time <= time + tolerance; ++it)
            (it->slot == 0 ? you : other) += 1;
        // An empty window has no majority, and returning here also keeps the divisions below from
        // dividing by zero.
        if (you + other == 0)
            return std::nullopt;
        // A tie goes to `you`, with a share of 0.5.
        return you < other ? PartyShare {Party::other, float(other) / float(you + other)}
                           : PartyShare {Party::you, float(you) / float(you + other)};
    }

    QThread m_thread;
    QObject m_context;
    std::vector<Entry> m_history;
};

// Blocks the caller but keeps its event loop turning, so parts of the task that resume on the main
// thread can still run.
template<typename T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

} // namespace

int main(int argc, char **argv)
{
    HeapPolicy::keepFreedMemoryForReuse(); // as the app does
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("org.quenrow.*=false"));
    // Text that is not a number reads as 0 and is raised to 1, so Figures::print has a sample to
    // work with.
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 50;
    QTemporaryDir home;
    // Set before the first data path is asked for, so that paths derived from it fall inside the
    // temporary home.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));

    const QString folder = DataFolders::recordingsDirectory(meetingId);
    const QString mic = folder + QStringLiteral("/mic.wav");
    const QString system = folder + QStringLiteral("/system.wav");
    const QString micDelta = folder + QStringLiteral("/mic-delta.wav");
    const QString systemDelta = folder + QStringLiteral("/system-delta.wav");
    // Where the last 60 s begin: 518,400,000 - 5,760,000 = 512,640,000.
    const quint64 cursor = recordingBytes - 60 * rate;
    std::printf("90-minute tracks, 60 s delta (+5 s overlap), %d repetitions\n", repetitions);

    // 1. Delta extraction and the silence test.
    for (const bool systemSpeaks : {true, false}) {
        // 70 s of real bytes cover the 60 s delta and its 5 s overlap with 5 s to spare, so the
        // extraction reads written data and not the hole.
        writeTrack(mic, recordingBytes, 70 * rate, false);
        writeTrack(system, recordingBytes, 70 * rate, systemSpeaks);
        Figures figures, cpu;
        for (int i = 0; i < repetitions + 3; ++i) {
            QElapsedTimer timer;
            timer.start();
            const double cpuBefore = threadCpuMs();
            for (const auto &[source, delta] :
                 {std::pair {mic, micDelta}, std::pair {system, systemDelta}}) {
                const auto extract =
                    LiveTranscriptSource::extractDeltaWAV(source, delta, cursor, 5.0, 10);
                if (!extract)
                    qFatal("no delta");
                // The verdict is dropped; only the cost of reaching it counts here.
                LiveTranscriptSource::hasDeterministicallySilentPCM(delta);
            }
            if (i >= 3) { // warm-up
                figures.add(double(timer.nsecsElapsed()) / 1e6);
                cpu.add(threadCpuMs() - cpuBefore);
            }
        }
        figures.print(systemSpeaks ? "delta + silence test, both tracks (system speaks)"
                                   : "delta + silence test, both tracks (both silent)",
                      10);
        cpu.print("  the same, CPU time of the thread", 10);
    }

    // 2. Saving a cache of 2 x 2,000 segments.
    {
        const TranscriptSegmentCache cache = bigCache(recordingBytes);
        Figures figures;
        for (int i = 0; i < repetitions + 3; ++i) {
            QElapsedTimer timer;
            timer.start();
            cache.saveThrowing();
            if (i >= 3)
                figures.add(double(timer.nsecsElapsed()) / 1e6);
        }
        figures.print("saveThrowing, 2 x 2,000 segments", 10);
        // Times the encoding alone on the same cache, so the rest of the save's figure is what
        // writing the file costs.
        Figures encoding;
        for (int i = 0; i < repetitions; ++i) {
            QElapsedTimer timer;
            timer.start();
            const auto bytes = cache.encoded();
            encoding.add(double(timer.nsecsElapsed()) / 1e6);
        }
        encoding.print("  of which encoding", 10);
    }

    // 3. One refresh of 60 s of new audio on both tracks.
    ScriptedRecognitionEngine engine;
    engine.answer(QStringLiteral("mic-delta.wav"),
                  ScriptedRecognitionEngine::words("hello", 1.0, 60.0));
    engine.answer(QStringLiteral("system-delta.wav"),
                  ScriptedRecognitionEngine::words("hi there", 2.0, 63.0));
    TranscriberService transcriber(engine, [] { return true; });
    MeetingStore store({});
    WorkerTracker tracker;
    // The view points at the tracker, and the source reads the view by reference each time it
    // asks. Both must outlive the source, which the order of declaration ensures.
    LiveTranscriptSource::RecordingView recording {
        LiveTranscriptSource::RecordingView::Phase::recording, meetingId, &tracker};
    LiveTranscriptSource source([&recording] { return recording; }, transcriber, store,
                                Clock::system());
    {
        Figures figures;
        for (int i = 0; i < repetitions + 3; ++i) {
            // Each round must begin from the same state. The old file goes first, then switching
            // to another meeting and back makes the source drop what it held, and only then is the
            // starting cache written for the refresh to find.
            QFile::remove(TranscriptSegmentCache::cacheURL(meetingId));
            source.recordingDidStart(QUuid::createUuid()); // no live cache
            source.recordingDidStart(meetingId);
            TranscriptSegmentCache start = TranscriptSegmentCache::empty(meetingId);
            // Claims everything before the cursor as done, which leaves exactly the last 60 s of
            // each track as new audio.
            for (auto *track : {&start.mic, &start.system}) {
                track->seedStartDataByte = 0;
                track->processedDataBytes = cursor;
                track->inspectedDataBytes = cursor;
            }
            start.saveThrowing();
            // Rewritten in each round, but before the clock is read, so the file writes stay out
            // of the figure.
            writeTrack(mic, recordingBytes, 70 * rate, true);
            writeTrack(system, recordingBytes, 70 * rate, true);
            const double before = threadCpuMs();
            const auto result = run(source.refreshOrJoin(meetingId, 10));
            const double spent = threadCpuMs() - before;
            // The cursor moves only if new audio was taken in. Without this test, a refresh that
            // did nothing would pass as a very fast one.
            if (result.value.mic.processedDataBytes <= cursor)
                qFatal("the refresh recognised nothing");
            if (i >= 3)
                figures.add(spent);
        }
        figures.print("one refresh, 60 s new on both tracks (main-thread CPU)", 25);
    }

    // 4. lastMinutes(75) over 2 x 2,000 segments, enrollment active.
    {
        // Drops the cache left by the refreshes above, so that the first lastMinutes call has to
        // read the large one saved next.
        source.recordingDidStart(QUuid::createUuid());
        source.recordingDidStart(meetingId);
        bigCache(recordingBytes).saveThrowing();
        Figures first, steady, cpu, cached;
        for (int i = 0; i < repetitions + 3; ++i) {
            QElapsedTimer timer;
            timer.start();
            const double cpuBefore = threadCpuMs();
            const LiveTranscriptSnapshot snapshot = run(source.lastMinutes(75));
            const double spent = double(timer.nsecsElapsed()) / 1e6;
            if (i >= 3)
                cpu.add(threadCpuMs() - cpuBefore);
            timer.restart();
            // Relies on the lastMinutes call just before it to have left a cache in memory.
            if (!source.cachedSnapshot(meetingId, 75))
                qFatal("no cached window");
            if (i >= 3)
                cached.add(double(timer.nsecsElapsed()) / 1e6);
            if (snapshot.isEmpty() || !snapshot.attribution
                || !snapshot.attribution->enrollmentActive)
                qFatal("empty window");
            // Round 0 alone pays for reading the file and is kept apart, so `first` has one sample
            // and its median equals its worst. Rounds 1 and 2 count nowhere.
            if (i == 0)
                first.add(spent);
            else if (i >= 3)
                steady.add(spent);
        }
        first.print("lastMinutes(75), first call (cache read from its file)", 20);
        steady.print("lastMinutes(75), 2 x 2,000 segments, 60,000 history", 20);
        cpu.print("  the same, main-thread CPU time", 20);
        cached.print("  cachedSnapshot(75) of the same cache (no refresh)", 20);
        // Times the steps one by one outside the source, to show where the time of lastMinutes
        // goes.
        const TranscriptSegmentCache cache = bigCache(recordingBytes);
        Figures merging, querying, formatting;
        for (int i = 0; i < repetitions; ++i) {
            QElapsedTimer timer;
            timer.start();
            QList<PartySource::PartyQuery> queries;
            // Asks at the middle of each microphone segment, one second to either side: the first
            // runs from 0 to 2 s, so it asks for 1.0.
            for (const auto &segment : cache.mic.segments)
                queries.append({(segment.start + segment.end) / 2, 1.0});
            const auto answers = tracker.partiesAt(queries);
            querying.add(double(timer.nsecsElapsed()) / 1e6);
            timer.restart();
            const auto merged =
                SegmentMerger::merge(cache.mic.segments, cache.system.segments,
                                     [](const TranscriptSegment &s) { return s.speakerLabel; });
            merging.add(double(timer.nsecsElapsed()) / 1e6);
            timer.restart();
            const auto window = LiveTranscriptSource::formatSnapshot(merged, 75, {true, false});
            formatting.add(double(timer.nsecsElapsed()) / 1e6);
        }
        querying.print("    of which 2,000 party queries in one hop", 20);
        merging.print("    of which SegmentMerger::merge, 2,000 x 2,000", 20);
        formatting.print("    of which formatSnapshot", 20);
    }
    return 0;
}
