// The speaker tracker's two speed targets:
// - partyAt over a full history of 60,000 entries (median under 1 ms);
// - the tracker on the real streaming diarizer with full-size Sortformer shapes and random
//   weights, at the app's preset on 2 threads, fed microphone audio at real-time pace
//   (real-time factor under 0.7, and the worker never falls behind for good).
// Usage: bench_speaker_tracker [seconds of audio at real-time pace, default 600]
#include "ProcessStats.h"
#include "platform/speech/OnDeviceDiarizerEngine.h"
#include "speakers/SpeakerTracker.h"
#include "speech/SortformerModel.h"

#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

using namespace quenrow;
using namespace quenrow::bench;

namespace {

// Atomic because Qt calls the message handler on whichever thread logs, while main() reads the
// total on its own thread.
std::atomic<int> overflowLines = 0;

// Keeps the tracker's own log off the figures, counting the lines that matter here.
void countOverflows(QtMsgType, const QMessageLogContext &, const QString &message)
{
    // The match is on the text of the log line, so rewording that message would leave the count at
    // zero without any other sign. Messages are not passed on, whether they match or not.
    if (message.contains(QLatin1String("backlog overflowed")))
        ++overflowLines;
}

constexpr double MicRate = 48000.0;
constexpr double BufferSeconds = 0.1;

speech::SortformerConfig fullSizeShapes()
{
    speech::SortformerConfig config;
    auto &encoder = config.encoder;
    encoder.layers = 17;
    encoder.modelDim = 512;
    encoder.heads = 8;
    encoder.feedForwardDim = 2048;
    encoder.subsamplingChannels = 256;
    encoder.convKernel = 9;
    config.transformerLayers = 18;
    config.transformerDim = 192;
    config.transformerInner = 768;
    config.transformerHeads = 8;
    return config;
}

// Times every call that diarizes, on the worker.
class TimedDiarizer : public DiarizerEngine::Diarizer
{
public:
    // Takes the counter by reference, so the counter must outlive every diarizer made with it.
    TimedDiarizer(std::unique_ptr<Diarizer> inner, std::atomic<double> &busy)
        : m_inner(std::move(inner))
        , m_busy(busy)
    { }
    void initialize(std::shared_ptr<DiarizerEngine::Models> models) override
    {
        m_inner->initialize(std::move(models));
    }
    Result<std::optional<int>, SpeechEngineError> enrollSpeaker(std::span<const float> samples,
                                                                double rate, const QString &name,
                                                                bool overwrite) override
    {
        // Enrollment goes through untimed, as does flush(), so the busy time covers only
        // addAudio() and process().
        return m_inner->enrollSpeaker(samples, rate, name, overwrite);
    }
    Result<void, SpeechEngineError> addAudio(std::span<const float> samples, double rate) override
    {
        const auto start = Clock::now();
        auto result = m_inner->addAudio(samples, rate);
        // This is a separate load and store, not one atomic addition, so the sum holds only while
        // one thread at a time drives the diarizer. The atomic is there for the reader in
        // benchRealTime().
        m_busy = m_busy + seconds(start);
        return result;
    }
    Result<Update, SpeechEngineError> process() override
    {
        const auto start = Clock::now();
        auto result = m_inner->process();
        m_busy = m_busy + seconds(start);
        return result;
    }
    Result<Update, SpeechEngineError> flush() override { return m_inner->flush(); }

private:
    std::unique_ptr<Diarizer> m_inner;
    std::atomic<double> &m_busy;
};

// The engine over a model already in memory.
class BenchEngine : public DiarizerEngine
{
public:
    using MakeDiarizer =
        std::function<std::unique_ptr<Diarizer>(const speech::StreamingSettings &)>;

    BenchEngine(std::shared_ptr<Models> models, MakeDiarizer make)
        : m_models(std::move(models))
        , m_make(std::move(make))
    { }
    // Ignores the preset and the path and hands out the same pointer on each call. benchPartyAt()
    // passes null here, which works because RandomSlotDiarizer never looks at its models.
    Result<std::shared_ptr<Models>, SpeechEngineError> loadModels(const speech::StreamingSettings &,
                                                                  const QString &) override
    {
        return m_models;
    }
    std::unique_ptr<Diarizer> createDiarizer(const speech::StreamingSettings &preset) override
    {
        return m_make(preset);
    }

private:
    std::shared_ptr<Models> m_models;
    MakeDiarizer m_make;
};

// One update per buffer with a random slot (a fifth of them silent).
class RandomSlotDiarizer : public DiarizerEngine::Diarizer
{
public:
    void initialize(std::shared_ptr<DiarizerEngine::Models>) override { }
    Result<std::optional<int>, SpeechEngineError> enrollSpeaker(std::span<const float>, double,
                                                                const QString &, bool) override
    {
        return std::optional<int>(1);
    }
    Result<void, SpeechEngineError> addAudio(std::span<const float>, double) override
    {
        return Success {};
    }
    // Draws 0 to 4: a draw below 4 raises that slot to 0.9, and a 4 leaves all four at 0.05, which
    // is the silent case. With seed 7 the first draw is 337897, which leaves 2 modulo 5, so the
    // first update has slot 2 speaking.
    Result<Update, SpeechEngineError> process() override
    {
        speech::TimelineUpdate update;
        update.tentativeFrames = 1;
        update.tentativeProbabilities.assign(4, 0.05f);
        const int slot = int(m_random() % 5);
        if (slot < 4)
            update.tentativeProbabilities[size_t(slot)] = 0.9f;
        return Update(std::move(update));
    }
    Result<Update, SpeechEngineError> flush() override { return Update(); }

private:
    // The fixed seed gives each run the same sequence of slots, so figures from two runs cover the
    // same history.
    std::minstd_rand m_random {7};
};

// Stores the engine's address only, so the engine must outlive the tracker. Both benchmarks
// declare the engine first, which destroys it last.
SpeakerTracker::Services servicesFor(DiarizerEngine &engine)
{
    SpeakerTracker::Services services;
    services.engine = &engine;
    services.modelInstalled = [] { return true; };
    services.modelFile = []() -> Result<QString, QString> { return QStringLiteral("in memory"); };
    return services;
}

// Blocks until the tracker's start task has finished. The coroutine gets its state as parameters
// instead of captures, and its references to the tracker and ok stay valid because waitFor()
// returns only after the task is done.
bool start(SpeakerTracker &tracker, std::vector<float> enrollment)
{
    bool ok = false;
    QCoro::waitFor([](SpeakerTracker &t, std::vector<float> samples, bool &out) -> QCoro::Task<> {
        auto started = t.start(std::move(samples));
        out = (co_await std::move(started)).ok();
    }(tracker, std::move(enrollment), ok));
    return ok;
}

// Two alternating voices with pauses, as 16-bit microphone buffers.
PcmBuffer speechBuffer(std::size_t index)
{
    const auto frames = std::size_t(BufferSeconds * MicRate);
    PcmBuffer buffer = PcmBuffer::silence(PcmFormat::canonical(), qint64(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        // Time runs from the start of the stream, not of the buffer, so the waves continue across
        // buffer edges. Buffer 35 starts at 3.5 s.
        const double t = double(index * frames + i) / MicRate;
        // The voice changes at 3.0 s, just as the gate closes until 3.5 s, so the change of pitch
        // falls in silence. At 4.0 s the gate is open again and the tone is 230 Hz.
        const double voice = std::fmod(t, 7.0) < 3.0 ? 140.0 : 230.0;
        const double gate = std::fmod(t, 3.5) < 3.0 ? 1.0 : 0.0;
        // Both factors after 9000 stay within one in size, so the product fits a qint16 without
        // clipping.
        buffer.samples[i] = qint16(9000 * gate * std::sin(2 * M_PI * voice * t)
                                   * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)));
    }
    return buffer;
}

void benchPartyAt()
{
    BenchEngine engine(nullptr,
                       [](const auto &) { return std::make_unique<RandomSlotDiarizer>(); });
    SpeakerTracker tracker(servicesFor(engine));
    if (!start(tracker, std::vector<float>(4800, 0.1f))) {
        std::printf("partyAt: the tracker did not start\n");
        return;
    }
    const auto sink = tracker.micSink();
    const PcmBuffer buffer = PcmBuffer::silence(PcmFormat::canonical(), 4800);
    for (int i = 0; i < SpeakerTracker::HistoryLimit; ++i)
        sink(buffer);
    // Reading the history waits for the worker, so this must come before the timed lookups;
    // otherwise the first of them would also pay for buffers still queued.
    const auto entries = tracker.history().size();
    const double span = SpeakerTracker::HistoryLimit * BufferSeconds;

    std::minstd_rand random(3);
    std::vector<double> times;
    for (int i = 0; i < 2000; ++i) {
        // The generator yields 1 up to its maximum, so the quotient lies above 0 and at most 1,
        // and the times spread over the whole span. With 60,000 entries the span is 6,000 s.
        const double t = span * double(random()) / double(std::minstd_rand::max());
        const auto start = Clock::now();
        const auto answer = tracker.partyAt(t, 1.0);
        times.push_back(seconds(start));
        if (!answer && i == 0)
            std::printf("partyAt: no answer at %.1f s\n", t);
    }
    // A window at the end of the history, once the slowest place to look.
    const auto start = Clock::now();
    (void)tracker.partyAt(span, 1.0);
    const double worst = seconds(start);
    const double oneByOne = std::accumulate(times.begin(), times.end(), 0.0);
    std::sort(times.begin(), times.end());
    std::printf("partyAt over %lld entries (tolerance 1 s, 2000 random times): median %.3f ms, "
                "p99 %.3f ms, max %.3f ms; window at the end %.3f ms\n",
                static_cast<long long>(entries), times[times.size() / 2] * 1e3,
                times[times.size() * 99 / 100] * 1e3, times.back() * 1e3, worst * 1e3);

    // The same 2000 windows as one batch: one visit to the worker instead of 2000.
    random.seed(3);
    QList<PartySource::PartyQuery> queries;
    for (int i = 0; i < 2000; ++i)
        queries.append({span * double(random()) / double(std::minstd_rand::max()), 1.0});
    std::vector<double> batches;
    // An odd number of runs gives a true middle value, index 10 of the sorted 21.
    for (int run = 0; run < 21; ++run) {
        const auto batchStart = Clock::now();
        (void)tracker.partiesAt(queries);
        batches.push_back(seconds(batchStart));
    }
    std::sort(batches.begin(), batches.end());
    std::printf("partiesAt, the same 2000 times in one call: median %.3f ms (one by one: "
                "%.3f ms in all)\n",
                batches[batches.size() / 2] * 1e3, oneByOne * 1e3);
    tracker.stop();
}

void benchRealTime(double audioSeconds)
{
    const auto built = Clock::now();
    const auto model = speech::SortformerModel::synthetic(fullSizeShapes(), 1);
    std::printf("model: full-size Sortformer shapes, random weights (built in %.1f s)\n",
                seconds(built));
    std::atomic<double> busy = 0.0;
    OnDeviceDiarizerEngine real(2);
    // Only the creation of diarizers goes to the real engine; the model comes from memory through
    // loadModels(). The lambda holds real and busy by reference, so both are declared before the
    // engine and the tracker that use them.
    BenchEngine engine(OnDeviceDiarizerEngine::wrap(model), [&](const auto &preset) {
        return std::make_unique<TimedDiarizer>(real.createDiarizer(preset), busy);
    });
    SpeakerTracker tracker(servicesFor(engine));
    // The microphone starts as the tracker does: its first buffers wait in the mailbox.
    const auto sink = tracker.micSink();
    // Buffer 0 is sent here, which is why the feeding loop below begins at 1.
    sink(speechBuffer(0));
    if (!start(tracker, {})) {
        std::printf("real time: the tracker did not start\n");
        return;
    }

    // Feeds at real-time pace, as the microphone lane does, and every ten seconds waits
    // for the worker to catch up, which shows how far behind it is.
    const auto buffers = std::size_t(audioSeconds / BufferSeconds);
    const double cpuBefore = cpuSeconds();
    const auto began = Clock::now();
    double worstLag = 0.0;
    for (std::size_t i = 1; i < buffers; ++i) {
        // Each due time is counted from the start, not from the last wake-up, so late wake-ups do
        // not add up. Buffer 250 is due at 25 s; if that has already passed, the sleep returns at
        // once and the feed catches up.
        const auto due = began
            + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(double(i) * BufferSeconds));
        std::this_thread::sleep_until(due);
        sink(speechBuffer(i));
        // True at 99, 199 and so on, one check per 100 buffers of 0.1 s.
        if (i % 100 == 99) {
            const auto asked = Clock::now();
            (void)tracker.history(); // waits for the worker to catch up
            worstLag = std::max(worstLag, seconds(asked));
        }
    }
    // This last wait lets the worker finish the queued audio before busy is read below; read
    // earlier, the total would miss the tail.
    const auto entries = tracker.history().size();
    const double wall = seconds(began);
    // Wall time would say nothing here, since the feed is paced to it. The factor is diarizing
    // time over audio time: 150 s busy for 600 s of audio gives 0.25.
    const double rtf = busy.load() / audioSeconds;
    std::printf("tracker, preset \"live\", 2 threads, %.0f s of audio at real-time pace: "
                "RTF %.3f (diarizing %.1f s of %.1f s), worst catch-up %.2f s, %lld updates, "
                "%.2f cores busy, load %.1f\n",
                audioSeconds, rtf, busy.load(), audioSeconds, worstLag,
                static_cast<long long>(entries), (cpuSeconds() - cpuBefore) / wall, loadAverage());
    tracker.stop();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Installed before either benchmark creates a tracker, so the count printed at the end covers
    // both.
    qInstallMessageHandler(countOverflows);
    // Text that is not a number reads as 0 and is raised to 10 s. That makes 100 buffers, just
    // enough for the loop to reach index 99 and measure one catch-up.
    const double audioSeconds = argc > 1 ? std::max(10.0, std::atof(argv[1])) : 600.0;
    std::printf("load average before the runs: %.1f on %ld cores\n", loadAverage(),
                sysconf(_SC_NPROCESSORS_ONLN));
    benchPartyAt();
    benchRealTime(audioSeconds);
    std::printf("mailbox overflows: %d\n", overflowLines.load());
    std::printf("memory: peak %.0f MiB resident\n", peakMiB());
    return 0;
}
