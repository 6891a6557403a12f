// Final transcription of a two-track recording, end to end through TranscriberService on
// our engine with Parakeet TDT 0.6B shapes and random weights (8 threads): chunk files
// cut from the tracks, recognition, stitching, echo removal and the transcript write.
// Then SegmentMerger.merge of 2,000 by 2,000 segments.
// Usage: bench_final_transcription [minutes per track, default 20]
#include "ParakeetShapes.h"
#include "ProcessStats.h"
#include "platform/paths/DataFolders.h"
#include "platform/processes/HeapPolicy.h"
#include "platform/speech/OnDeviceRecognitionEngine.h"
#include "speech/ParakeetWeights.h"
#include "speech/SpeechModel.h"
#include "speech/TdtDecoder.h"
#include "speech/ThreadPool.h"
#include "speech/Tokenizer.h"
#include "transcription/SegmentMerger.h"
#include "transcription/TranscriberService.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sentencepiece_trainer.h>

using namespace quenrow;
using namespace quenrow::bench;

namespace {

// Used for the engine and for the separate token timing, so that the two costs can be added up.
constexpr int threads = 8;
constexpr int inputRate = 48000;

// Sentences of made-up words, more than the vocabulary holds, with a long tail.
class WordSentences : public sentencepiece::SentenceIterator
{
public:
    // Spells each index in letters, lowest place first: 0 gives "a", 25 gives "z", 26 gives "aa"
    // and 27 gives "ba", each followed by "x". No two indices share a word. The closing call
    // prepares the first sentence, since a trainer reads the value before it advances.
    WordSentences()
    {
        std::mt19937 random(7);
        for (int i = 0; i < 12000; ++i) {
            std::string word;
            for (int n = i; n >= 0; n = n / 26 - 1)
                word += char('a' + n % 26);
            m_words.push_back(word + "x");
        }
        Next();
    }
    // The constructor already counts one sentence, so exactly 200000 are handed out, the same
    // number as the trainer's input_sentence_size.
    bool done() const override { return m_count > 200000; }
    void Next() override
    {
        ++m_count;
        m_sentence.clear();
        for (int i = 0; i < 12; ++i) {
            const double u = std::uniform_real_distribution<double>(0, 1)(m_random);
            // Squaring the uniform draw favours low indices: 0.5 becomes 0.25, so half of all
            // draws fall in the first quarter of the words. The bound on the next line keeps an
            // index rounded up to the size inside the list.
            const auto index = static_cast<std::size_t>(std::pow(u, 2.0) * double(m_words.size()));
            m_sentence += m_words[std::min(index, m_words.size() - 1)] + ' ';
        }
    }
    const std::string &value() const override { return m_sentence; }
    sentencepiece::util::Status status() const override { return {}; }

private:
    std::vector<std::string> m_words;
    // A fixed seed gives the same sentences, and so the same training input, on every run.
    std::mt19937 m_random {11};
    std::string m_sentence;
    int m_count = 0;
};

// Trains a word-level model in memory and returns its serialized bytes, so nothing is read from or
// written to disk. The word list has to supply enough distinct words for the vocabulary asked for;
// a failed training ends the process.
std::string trainTokenizer(int vocabSize)
{
    WordSentences sentences;
    std::string model;
    const auto status =
        sentencepiece::SentencePieceTrainer::Train({{"model_type", "word"},
                                                    {"vocab_size", std::to_string(vocabSize)},
                                                    {"minloglevel", "2"},
                                                    {"input_sentence_size", "200000"}},
                                                   &sentences, &model);
    if (!status.ok()) {
        std::fprintf(stderr, "tokenizer training failed: %s\n", status.ToString().c_str());
        std::exit(1);
    }
    return model;
}

// Writes a mono 16-bit WAV file of synthetic sound. The same arguments give the same samples, so
// runs are comparable.
void writeTrack(const QString &path, double duration, double pitch, std::uint32_t seed)
{
    // The header's size fields have 32 bits, so two bytes per frame must fit in them, which holds
    // up to about 12 hours. Twenty minutes are 57,600,000 frames, or 115,200,000 bytes.
    const auto frames = static_cast<std::uint32_t>(duration * inputRate);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    // Lowest byte first, as WAV requires, whatever the machine's own order: 48000 is 0xBB80, so in
    // four bytes it becomes 80 BB 00 00.
    const auto le = [](std::uint32_t value, int width) {
        QByteArray bytes;
        for (int i = 0; i < width; ++i)
            bytes.append(char((value >> (8 * i)) & 0xff));
        return bytes;
    };
    // The sizes have to be known before the first sample, which is why the frame count is fixed up
    // front. The first size counts everything after itself: 36 more header bytes plus the samples.
    // The format fields say PCM, one channel, two bytes per frame, 16 bits.
    file.write("RIFF" + le(36 + frames * 2, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2)
               + le(inputRate, 4) + le(inputRate * 2, 4) + le(2, 2) + le(16, 2) + "data"
               + le(frames * 2, 4));
    std::uint32_t noise = seed;
    QByteArray block;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / inputRate;
        // Unsigned arithmetic wraps at 32 bits by definition, so the sequence depends on the seed
        // alone.
        noise = noise * 1664525u + 1013904223u;
        // A tone with a drifting pitch, swelling and fading three times a second, over faint
        // noise. Its size stays within 0.3 + 0.01 = 0.31, about 10158 after scaling, so the
        // conversion to 16 bits cannot overflow.
        const double sample = 0.3 * std::sin(2 * M_PI * (pitch + 40 * std::sin(t)) * t)
                * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t))
            + 0.02 * (noise / 4294967296.0 - 0.5);
        const auto value = static_cast<std::int16_t>(std::lround(sample * 32767));
        block.append(char(value & 0xff));
        block.append(char((value >> 8) & 0xff));
        // Writes in pieces of one MiB, so a long track never sits in memory as a whole. What
        // remains after the loop is written below.
        if (block.size() >= (1 << 20)) {
            file.write(block);
            block.clear();
        }
    }
    file.write(block);
}

// The engine over a model already in memory, as if it had been loaded from its file.
class InMemoryEngine : public OnDeviceRecognitionEngine
{
public:
    explicit InMemoryEngine(std::shared_ptr<const speech::SpeechModel> model)
        : OnDeviceRecognitionEngine(ModelManifest::speechModel(), threads)
        , m_model(std::move(model))
    { }
    // Ignores the folder it is given and hands out the shared model, so no time for reading
    // weights enters the measured transcription.
    QCoro::Task<Result<std::shared_ptr<Models>, SpeechEngineError>> loadModels(QString) override
    {
        co_return wrap(m_model);
    }

private:
    std::shared_ptr<const speech::SpeechModel> m_model;
};

// Builds segments in order of their start. The generator is the caller's and moves on with each
// call, so a second track drawn from it differs from the first, and swapping the calls would
// change both.
QList<TranscriptSegment> randomSegments(TranscriptSegment::Track track, int count,
                                        std::mt19937 &random)
{
    static const char *words[] = {"we",   "ship", "on",    "friday", "the", "budget", "is",
                                  "fine", "can",  "you",   "hear",   "me",  "now",    "next",
                                  "year", "plan", "right", "okay",   "so",  "maybe"};
    QList<TranscriptSegment> segments;
    double start = 0.0;
    for (int i = 0; i < count; ++i) {
        QString text;
        const int length = 3 + int(random() % 12);
        for (int w = 0; w < length; ++w)
            text += QLatin1String(words[random() % 20]) + u' ';
        // Starts lie 0.5 to about 2.5 s apart while a segment lasts 1 to about 4 s, so neighbours
        // in one track often overlap.
        start += 0.5 + (random() % 1000) / 500.0;
        segments.append({track, start, start + 1.0 + (random() % 300) / 100.0, text, 0.9f, {}});
    }
    return segments;
}

// Random weights with blank favoured emit almost no tokens, unlike speech (about four a
// second). One emitting step is timed apart, with blank pushed away, on random encoder
// frames; the report adds four tokens a second at that cost.
double secondsPerToken(const speech::ModelConfig &config, const speech::DecoderWeights &weights)
{
    // The bias is copied because the weights belong to the model. Those passed in by main already
    // favour blank by 20, so taking off 60 leaves it 40 below its synthetic value.
    std::vector<float> bias(weights.jointOutBias, weights.jointOutBias + config.jointOutputs());
    bias[config.blank()] -= 60.0f;
    // Copies the structure but not the arrays behind its pointers. Only the bias is redirected, to
    // the local vector, which must therefore outlive the decoding.
    speech::DecoderWeights eager = weights;
    eager.jointOutBias = bias.data();
    constexpr int frames = 30;
    std::mt19937 random(5);
    std::normal_distribution<float> normal;
    std::vector<float> encoded(std::size_t(frames) * std::size_t(config.modelDim));
    for (auto &value : encoded)
        value = normal(random);
    // Created before the clock starts, so launching the threads is not part of the cost per token.
    speech::ThreadPool pool(threads);
    const auto start = Clock::now();
    const auto tokens = speech::TdtDecoder(config, eager).decode(encoded, frames, pool).value();
    // Dividing by at least 1 keeps the result finite if no token comes out.
    return seconds(start) / double(std::max<std::size_t>(tokens.size(), 1));
}

} // namespace

int main(int argc, char **argv)
{
    HeapPolicy::keepFreedMemoryForReuse(); // as the app does
    QTemporaryDir home;
    // Set before the recordings folder is looked up, so the tracks and the transcript go to the
    // temporary home, which is removed at the end.
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("org.quenrow.Quenrow.*.info=false"));
    // Text that is not a number reads as 0 and is raised to 0.1 minutes, six seconds per track.
    const double minutes = argc > 1 ? std::max(0.1, std::atof(argv[1])) : 20.0;
    const double trackSeconds = minutes * 60.0;

    std::printf("final transcription: two tracks of %.1f min, Parakeet TDT 0.6B shapes, random "
                "fp32 weights, %d threads\n",
                minutes, threads);
    std::printf("load average before the run: %.1f on %ld cores\n", loadAverage(),
                sysconf(_SC_NPROCESSORS_ONLN));

    auto start = Clock::now();
    const auto config = parakeetConfig();
    const std::string tokenizerModel = trainTokenizer(config.vocabSize);
    auto tokenizer = speech::Tokenizer::load(
        std::as_bytes(std::span(tokenizerModel.data(), tokenizerModel.size())), config.vocabSize);
    if (!tokenizer) {
        std::fprintf(stderr, "tokenizer: %s\n", tokenizer.error().description().c_str());
        return 1;
    }
    auto weights = speech::ParakeetWeights::synthetic(config, 1);
    // Random weights emit a token on nearly every frame; a blank bias keeps the decoder
    // walking frames as it does on speech (see bench_speech for the per-token cost).
    std::vector<float> jointBias(weights->decoder.jointOutBias,
                                 weights->decoder.jointOutBias + config.jointOutputs());
    jointBias[config.blank()] += 20.0f;
    // The weights now point into this vector and do not own it, so it must stay alive and
    // unresized as long as the model is used. Being declared before the model, it is destroyed
    // after it.
    weights->decoder.jointOutBias = jointBias.data();
    const auto model =
        speech::SpeechModel::assemble(config, std::move(weights), std::move(tokenizer).value());
    std::printf("model: built in %.1f s, %.0f MiB resident\n", seconds(start), residentMiB());

    const QUuid meetingId = QUuid::createUuid();
    const QString folder = DataFolders::recordingsDirectory(meetingId);
    // Different pitches and seeds keep the two tracks from being copies of each other.
    writeTrack(folder + QStringLiteral("/mic.wav"), trackSeconds, 180.0, 12345);
    writeTrack(folder + QStringLiteral("/system.wav"), trackSeconds, 240.0, 54321);
    // Taken with the model built and the tracks written, so the memory reported above it leaves
    // both out.
    const double baseline = residentMiB();

    InMemoryEngine engine(model);
    TranscriberService service(engine, [] { return true; });
    const double cpuBefore = cpuSeconds();
    start = Clock::now();
    std::optional<Result<MeetingTranscript, TranscriberError>> outcome;
    // Runs the event loop until the coroutine is done. Capturing by reference works because the
    // call blocks: the lambda and the locals it refers to live until the task has finished.
    QCoro::waitFor([&]() -> QCoro::Task<> {
        auto task =
            service.transcribe(meetingId, QDateTime::currentDateTimeUtc(),
                               QDateTime::currentDateTimeUtc(), std::nullopt, folder, nullptr);
        outcome.emplace(co_await std::move(task));
    }());
    const double wall = seconds(start);
    if (!outcome || !outcome->ok()) {
        std::fprintf(stderr, "transcription failed: %s\n",
                     outcome ? qPrintable(outcome->error().description()) : "no outcome");
        return 1;
    }
    // Both tracks count as audio: at 20 minutes each that is 2400 s, so a wall time of 60 s prints
    // as 40 times real time.
    std::printf("transcribed %.0f s of audio (two tracks) in %.1f s = %.1fx real time; "
                "%d segments; %.1f cores busy on average\n",
                2 * trackSeconds, wall, 2 * trackSeconds / wall, int((*outcome)->segments.size()),
                (cpuSeconds() - cpuBefore) / wall);
    const double perToken = secondsPerToken(config, model->weights().decoder);
    // For two tracks of 1200 s this is 9600 tokens; at 0.5 ms each they would add 4.8 s to the
    // measured time.
    const double speechTokens = 4.0 * 2 * trackSeconds;
    const double adjusted = wall + perToken * speechTokens;
    std::printf("with four tokens a second of speech per track (%.2f ms per token): %.1f s = "
                "%.1fx real time\n",
                perToken * 1000, adjusted, 2 * trackSeconds / adjusted);
    std::printf("memory: peak %.0f MiB resident, %.0f MiB above the model and tracks\n", peakMiB(),
                peakMiB() - baseline);

    std::mt19937 random(3);
    const auto mic = randomSegments(TranscriptSegment::Track::mic, 2000, random);
    const auto system = randomSegments(TranscriptSegment::Track::system, 2000, random);
    double best = 1e9;
    std::size_t survivors = 0;
    // Keeps the shortest of five merges of the same input, the one least disturbed by other work
    // on the machine.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto mergeStart = Clock::now();
        survivors = std::size_t(SegmentMerger::merge(mic, system).size());
        best = std::min(best, seconds(mergeStart));
    }
    std::printf("SegmentMerger.merge of 2000 x 2000 segments: %.1f ms (best of 5), %zu survive\n",
                best * 1000, survivors);
    return 0;
}
