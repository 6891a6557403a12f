/*
 * Checks the streaming speaker diarizer against reference numbers in expected.json, from the
 * features and network up to the cache contents after single steps. The tests share the
 * expectations, model, audio and thread pool that initTestCase and the fields set up, while each
 * creates its own diarizer because a stream keeps state. A stream is driven in a fixed order:
 * create, optionally enroll speakers, then addAudio and process as often as needed, and flush at
 * the end. Cache compression and slot order are also tested without the model, on hand-made
 * predictions and a small substitute network. The last test feeds damaged and edited model files
 * to the loaders.
 */
#include "TestPaths.h"
#include "speech/AudioInput.h"
#include "speech/MelFrontEnd.h"
#include "speech/SortformerModel.h"
#include "speech/SpeakerCache.h"
#include "speech/SpeechModel.h"
#include "speech/StreamingDiarizer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <map>
#include <random>

using namespace quenrow::speech;

namespace {

QString fixture(const QString &name)
{
    return quenrow::test::fixturesDir() + QStringLiteral("/speech/") + name;
}

// fixture() stays separate because the Parakeet model, which malformedModelFilesFailCleanly loads,
// lies one directory higher.
QString sortformerFixture(const QString &name)
{
    return fixture(QStringLiteral("sortformer/") + name);
}

// Loads raw floats in the machine's byte order. An absent entry leads to the path of the directory
// itself, which does not open as a file, so the result is empty; streamingMatchesReference counts
// on that for runs without per-step data.
std::vector<float> blob(const QJsonValue &entry)
{
    QFile file(sortformerFixture(entry.toObject().value(QStringLiteral("file")).toString()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.constData(), values.size() * sizeof(float));
    return values;
}

// Largest absolute difference, or infinity when the sizes differ.
double maxDifference(const float *actual, std::size_t actualSize, const float *expected,
                     std::size_t expectedSize)
{
    // Working on pointers and sizes lets callers compare a slice of a longer buffer, such as the
    // head of the features or one step out of a whole run.
    if (actualSize != expectedSize)
        return INFINITY;
    double worst = 0.0;
    for (std::size_t i = 0; i < actualSize; ++i)
        worst = std::max(worst, std::abs(double(actual[i]) - double(expected[i])));
    return worst;
}

double maxDifference(const std::vector<float> &actual, const std::vector<float> &expected)
{
    return maxDifference(actual.data(), actual.size(), expected.data(), expected.size());
}

// Translates the key names of the reference into the fields of StreamingSettings. A missing key
// becomes 0, as QJsonValue::toInt does for anything that is not a number.
StreamingSettings settingsOf(const QJsonObject &json)
{
    StreamingSettings settings;
    settings.name = "fixture";
    settings.cacheLength = json[QStringLiteral("spkcache_len")].toInt();
    settings.silenceFramesPerSpeaker = json[QStringLiteral("sil_frames")].toInt();
    settings.fifoLength = json[QStringLiteral("fifo_len")].toInt();
    settings.chunkLength = json[QStringLiteral("chunk_len")].toInt();
    settings.rightContext = json[QStringLiteral("rc")].toInt();
    settings.leftContext = json[QStringLiteral("lc")].toInt();
    settings.cacheUpdatePeriod = json[QStringLiteral("update_period")].toInt();
    return settings;
}

// A stand-in network whose only knowledge of who is who is the order in which voices
// appear in its input, as Sortformer's arrival-ordered slots: an embedding is a one-hot
// voice tag (all zeros for silence), and a voice gets the slot of its first appearance
// among the rows it is shown (cache, FIFO and chunk).
class ArrivalOrderNetwork : public DiarizationNetwork
{
public:
    // Leaves room for voice tags 0 to 7; slotsStayStableAfterALongAbsence uses 1, 2 and 3.
    static constexpr int Dim = 8;

    int embeddingDim() const override { return Dim; }
    int speakers() const override { return 4; }
    // Its test hands ready-made embeddings to the streamer, so there are no features to convert.
    std::vector<float> embed(const std::vector<float> &, int, ThreadPool &) const override
    {
        return {};
    }
    SpeechResult<std::vector<float>> speakerProbabilities(std::vector<float> embeddings, int rows,
                                                          ThreadPool &,
                                                          std::stop_token) const override
    {
        // Rebuilt on every call, so the network remembers nothing between steps. A voice can keep
        // its slot only if the cache still shows its rows in the old order.
        std::vector<int> order;
        // Each row starts with 0.02 for the four speakers, and rows taken for silence stay that
        // way.
        std::vector<float> p(static_cast<std::size_t>(rows) * 4, 0.02f);
        for (int r = 0; r < rows; ++r) {
            const float *e = embeddings.data() + static_cast<std::size_t>(r) * Dim;
            const int voice = static_cast<int>(std::max_element(e, e + Dim) - e);
            // For a row of zeros max_element points at index 0, which would look like voice 0; the
            // threshold sorts such rows out.
            if (e[voice] < 0.5f)
                continue;
            auto slot = std::find(order.begin(), order.end(), voice) - order.begin();
            // find returns the end for a new voice, so slot already equals the index that
            // push_back is about to fill: with order {1, 2}, voice 3 gets slot 2.
            if (slot == static_cast<long>(order.size()))
                order.push_back(voice);
            // A fifth voice would get slot 4, for which there is no column, so its row keeps the
            // low values.
            if (slot < 4)
                p[static_cast<std::size_t>(r) * 4 + slot] = 0.9f;
        }
        return p;
    }
};

} // namespace

// The streaming diarizer against the PyTorch reference in tools/engine-reference, on the
// tiny random-weight model it wrote, and the speaker cache's own rules.
class TestTinySortformer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QFile file(sortformerFixture(QStringLiteral("expected.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_expected = QJsonDocument::fromJson(file.readAll()).object();
        QVERIFY(!m_expected.isEmpty());
        auto model = SortformerModel::load(
            sortformerFixture(QStringLiteral("tiny-sortformer.nemo")).toStdString());
        QVERIFY2(model.ok(), model.ok() ? "" : model.error().description().c_str());
        m_model = model.value();
        auto pcm =
            AudioInput::readWav(sortformerFixture(QStringLiteral("input.wav")).toStdString());
        QVERIFY(pcm.ok());
        // The recording is already at the rate the tests pass on, so m_audio is the file's samples
        // without any resampling.
        QCOMPARE(pcm->sampleRate, 16000);
        m_audio = pcm->samples;
    }

    void configMatchesTheFile()
    {
        const auto &config = m_model->config();
        QCOMPARE(config.encoder.modelDim, 32);
        QCOMPARE(config.encoder.layers, 2);
        QCOMPARE(config.encoder.heads, 4);
        QCOMPARE(config.transformerLayers, 2);
        QCOMPARE(config.transformerDim, 16);
        QCOMPARE(config.transformerInner, 32);
        QCOMPARE(config.transformerHeads, 4);
        QCOMPARE(config.speakers, 4);
        // These are the streaming settings stored with the checkpoint. The streaming tests do not
        // use them: they pass their own settings to create().
        QCOMPARE(config.checkpointSettings.chunkLength, 188);
        QCOMPARE(config.checkpointSettings.fifoLength, 0);
    }

    // Follows the whole recording through the network without streaming: features, embeddings,
    // encoder output, speaker probabilities. The first stage out of tolerance ends the test, so
    // its label tells where the difference begins.
    void networkMatchesReference()
    {
        const auto &config = m_model->config();
        const MelFrontEnd frontEnd(config.encoder, m_model->weights().window,
                                   m_model->weights().filterbank);
        const int frames = frontEnd.frameCount(m_audio.size());
        const auto mel =
            frontEnd.logMel(m_audio, 0, static_cast<long long>(m_audio.size()), 0, frames, m_pool);
        const auto head = blob(m_expected[QStringLiteral("mel_head")]);
        // The reference keeps only the beginning of the features. The computed ones have to be
        // longer, or the comparison below would read past their end.
        QVERIFY(mel.size() > head.size());
        QVERIFY2(maxDifference(mel.data(), head.size(), head.data(), head.size())
                     < tolerance("mel"),
                 "features");

        const auto &whole = m_expected[QStringLiteral("whole")].toObject();
        const auto &network = m_model->network();
        const auto embedded = network.embed(mel, frames, m_pool);
        // One row is modelDim values, 32 in this model, so 3200 values would be 100 rows.
        const int rows = static_cast<int>(embedded.size()) / config.encoder.modelDim;
        QVERIFY2(maxDifference(embedded, blob(whole[QStringLiteral("pre_encode")]))
                     < tolerance("encoder"),
                 "pre-encode");
        // encode and speakerProbabilities both start from the same embedded rows, so a mismatch in
        // the predictions alone points to what follows the encoder.
        const auto encoded = network.encode(embedded, rows, m_pool);
        QVERIFY(encoded.ok());
        QVERIFY2(maxDifference(*encoded, blob(whole[QStringLiteral("layer_last")]))
                     < tolerance("encoder"),
                 "encoder");
        const auto preds = network.speakerProbabilities(embedded, rows, m_pool, {});
        QVERIFY(preds.ok());
        QVERIFY2(maxDifference(*preds, blob(whole[QStringLiteral("preds")])) < tolerance("preds"),
                 QByteArray::number(maxDifference(*preds, blob(whole[QStringLiteral("preds")]))));
    }

    void streamingMatchesReference_data()
    {
        QTest::addColumn<QString>("run");
        // The column is the key under "runs" in expected.json, where the settings and expected
        // steps of each run are kept.
        QTest::newRow("fifo 8, update period 6") << QStringLiteral("main");
        QTest::newRow("no fifo") << QStringLiteral("nofifo");
        QTest::newRow("update period 2 below chunk 4") << QStringLiteral("shortperiod");
    }

    // Every step: its predictions, what it emitted, the selected cache rows after each
    // compression, and (for the main run) the cache, FIFO and their predictions.
    void streamingMatchesReference()
    {
        QFETCH(QString, run);
        const auto expected = m_expected[QStringLiteral("runs")][run].toObject();
        const auto steps = expected[QStringLiteral("steps")].toArray();
        // Only a run with per_step has the buffers of each step recorded; for the others the
        // vectors below stay empty and are not looked at.
        const bool detailed = expected.contains(QStringLiteral("per_step"));
        const auto perStep = expected[QStringLiteral("per_step")].toObject();
        const auto stepPreds = blob(perStep[QStringLiteral("preds")]);
        const auto stepCache = blob(perStep[QStringLiteral("cache")]);
        const auto stepFifo = blob(perStep[QStringLiteral("fifo")]);
        const auto stepFifoPreds = blob(perStep[QStringLiteral("fifo_preds")]);
        const auto stepCachePreds = blob(perStep[QStringLiteral("cache_preds")]);
        const int d = m_model->config().encoder.modelDim;

        auto created = StreamingDiarizer::create(
            m_model, settingsOf(expected[QStringLiteral("settings")].toObject()), m_pool);
        QVERIFY(created.ok());
        // The first star opens the result and the second the pointer inside it.
        auto &diarizer = **created;
        int step = 0, compressions = 0;
        // Each reference file holds the rows of all steps one after another. These offsets mark
        // where the current step begins in each of them.
        std::size_t predsAt = 0, cacheAt = 0, fifoAt = 0, fifoPredsAt = 0, cachePredsAt = 0;
        QStringList failures;
        // The observer collects texts instead of using QVERIFY, whose return would only leave the
        // lambda and let the stream run on. The list is checked once after flush.
        diarizer.setStepObserver([&](const SpeakerCacheStreamer::StepTrace &trace) {
            // Without this guard an extra step would be compared with a missing entry. It returns
            // before step is increased, so the entry in failures is what reveals the surplus.
            if (step >= steps.size()) {
                failures << QStringLiteral("extra step %1").arg(step);
                return;
            }
            const auto want = steps[step].toObject();
            const auto &streamer = diarizer.streamer();
            auto check = [&](bool ok, const QString &what) {
                if (!ok)
                    failures << QStringLiteral("step %1: %2").arg(step).arg(what);
            };
            check(trace.rows == want[QStringLiteral("rows")].toInt(), QStringLiteral("rows"));
            check(streamer.cacheRows() == want[QStringLiteral("cache_rows")].toInt(),
                  QStringLiteral("cache rows"));
            check(streamer.fifoRows() == want[QStringLiteral("fifo_rows")].toInt(),
                  QStringLiteral("fifo rows"));
            const auto selected = want[QStringLiteral("selected")];
            // The reference stores an array of indices for a step that compressed the cache and
            // something else for the others, so both sides must agree on whether a compression
            // took place.
            check(trace.selected.has_value() == selected.isArray(), QStringLiteral("compressed"));
            // Both conditions are needed: the check above only notes a disagreement, and an empty
            // optional must not be dereferenced here.
            if (trace.selected && selected.isArray()) {
                ++compressions;
                std::vector<int> wanted;
                for (const auto &index : selected.toArray())
                    wanted.push_back(index.toInt());
                check(*trace.selected == wanted, QStringLiteral("selected indices"));
            }
            check(trace.silenceUpdated == want[QStringLiteral("silence_updated")].toBool(),
                  QStringLiteral("silence profile update"));
            if (detailed) {
                auto compare = [&](const std::vector<float> &actual, const std::vector<float> &all,
                                   std::size_t &at, std::size_t count, double limit,
                                   const QString &what) {
                    // The bounds are tested first, and && then keeps the pointer from being moved
                    // past the end of the reference. The count comes from the caller, so a buffer
                    // of another size gives infinity and fails.
                    check(at + count <= all.size()
                              && maxDifference(actual.data(), actual.size(), all.data() + at, count)
                                  < limit,
                          what);
                    // The offset moves on even after a mismatch, so the next step is still
                    // compared with its own rows. A step of 12 rows takes 48 predictions, and the
                    // following one starts 48 further on.
                    at += count;
                };
                compare(trace.predictions, stepPreds, predsAt, std::size_t(trace.rows) * 4,
                        tolerance("preds"), QStringLiteral("predictions"));
                // The row counts come from the reference and not from the streamer, so a wrong
                // number of rows here cannot shift the comparison of later steps.
                compare(streamer.cache(), stepCache, cacheAt,
                        std::size_t(want[QStringLiteral("cache_rows")].toInt()) * d,
                        tolerance("embeddings"), QStringLiteral("cache"));
                compare(streamer.fifo(), stepFifo, fifoAt,
                        std::size_t(want[QStringLiteral("fifo_rows")].toInt()) * d,
                        tolerance("embeddings"), QStringLiteral("fifo"));
                compare(streamer.fifoPredictions(), stepFifoPreds, fifoPredsAt,
                        std::size_t(want[QStringLiteral("fifo_rows")].toInt()) * 4,
                        tolerance("preds"), QStringLiteral("fifo predictions"));
                // The reference gives the cache's predictions a row count of their own, so they
                // need not be as many as the cache rows.
                compare(streamer.cachePredictions(), stepCachePreds, cachePredsAt,
                        std::size_t(want[QStringLiteral("cache_preds_rows")].toInt()) * 4,
                        tolerance("preds"), QStringLiteral("cache predictions"));
            }
            ++step;
        });
        // The whole recording goes in at once: process runs the chunks that are complete, and
        // flush runs what remains at the end.
        QVERIFY(diarizer.addAudio(m_audio, 16000).ok());
        QVERIFY(diarizer.process().ok());
        QVERIFY(diarizer.flush().ok());
        // The first five entries are enough to locate a fault, as one wrong step usually spoils
        // those after it. They come before the count of steps because they say more.
        QVERIFY2(failures.isEmpty(), qPrintable(failures.mid(0, 5).join(QStringLiteral("; "))));
        QCOMPARE(step, steps.size());
        // A run that never filled the cache would leave the selected indices untested.
        QVERIFY(compressions > 0);
        QVERIFY2(maxDifference(diarizer.timeline(), blob(expected[QStringLiteral("output")]))
                     < tolerance("preds"),
                 "timeline");
        // The end state is compared for each run, including those without per-step data.
        QVERIFY(maxDifference(diarizer.streamer().cache(),
                              blob(expected[QStringLiteral("final_cache")]))
                < tolerance("embeddings"));
        QVERIFY(maxDifference(diarizer.streamer().silenceMean(),
                              blob(expected[QStringLiteral("final_silence_mean")]))
                < tolerance("embeddings"));
    }

    void piecesGiveTheSameTimelineAsOneBuffer_data()
    {
        QTest::addColumn<int>("rate");
        QTest::newRow("16 kHz") << 16000;
        QTest::newRow("48 kHz, resampled as it streams") << 48000;
    }

    // Buffers of random sizes, each followed by process(), give bit-identical frames and
    // updates that tile the timeline without gaps.
    void piecesGiveTheSameTimelineAsOneBuffer()
    {
        QFETCH(int, rate);
        // For 48 kHz the recording is first brought up to that rate, so the diarizer has to
        // convert it back while buffers arrive.
        const auto audio =
            rate == 16000 ? m_audio : AudioInput::resample(m_audio, 16000, rate).value();
        const auto settings = settingsOf(
            m_expected[QStringLiteral("runs")][QStringLiteral("main")][QStringLiteral("settings")]
                .toObject());
        auto whole = StreamingDiarizer::create(m_model, settings, m_pool).value();
        QVERIFY(whole->addAudio(audio, rate).ok());
        QVERIFY(whole->process().ok());
        QVERIFY(whole->flush().ok());

        auto pieces = StreamingDiarizer::create(m_model, settings, m_pool).value();
        // The fixed seed makes the sizes the same in each run, so a failure can be repeated.
        std::mt19937 random(7);
        std::size_t at = 0;
        int covered = 0;
        int updates = 0;
        // Takes one update and checks that it begins where the last one ended. An empty optional
        // is normal and means that the buffer completed no chunk.
        auto take = [&](const std::optional<TimelineUpdate> &update) {
            if (!update)
                return;
            ++updates;
            // If the updates so far covered 12 frames, the next one must start at frame 12; a gap
            // or an overlap would break this.
            QCOMPARE(update->firstFrame, covered);
            QCOMPARE(update->probabilities.size(), std::size_t(update->frameCount) * 4);
            QVERIFY(update->tentativeFrames <= update->frameCount);
            covered += update->frameCount;
        };
        while (at < audio.size()) {
            // Sizes run from 0 to 4999, so an empty buffer may occur and must do no harm. The
            // minimum keeps the last piece within the recording.
            const std::size_t size = std::min<std::size_t>(audio.size() - at, random() % 5000);
            QVERIFY(pieces->addAudio(std::span(audio).subspan(at, size), rate).ok());
            at += size;
            auto update = pieces->process();
            QVERIFY(update.ok());
            take(*update);
        }
        auto last = pieces->flush();
        QVERIFY(last.ok());
        take(*last);
        // Confirms that the audio was really handed out in many parts; a single update at the end
        // would tile the timeline too.
        QVERIFY(updates > 10);
        // The frames handed out in updates have to add up to what the diarizer itself counts, with
        // none kept back after flush.
        QCOMPARE(covered, pieces->frameCount());
        // Exact equality, not a tolerance: how the audio is cut into buffers may not change a
        // single value, even through rounding.
        QVERIFY(pieces->timeline() == whole->timeline());
        if (rate == 16000) {
            // 80 ms frames over the whole stream, the short last chunk included.
            const int melFrames = static_cast<int>(m_audio.size() / 160);
            // Adding 7 before dividing by 8 rounds up. One second has 100 mel frames, and 107 / 8
            // gives 13 frames, the last of them covering only 4 mel frames.
            QCOMPARE(whole->frameCount(), (melFrames + 7) / 8);
        }
    }

    // A run stopped after some of its chunks keeps their frames: the next call hands them
    // out, and the timeline equals an uninterrupted one.
    void stoppedRunLosesNoFrames()
    {
        const auto settings = settingsOf(
            m_expected[QStringLiteral("runs")][QStringLiteral("main")][QStringLiteral("settings")]
                .toObject());
        auto whole = StreamingDiarizer::create(m_model, settings, m_pool).value();
        QVERIFY(whole->addAudio(m_audio, 16000).ok());
        // There is no call to process here, so flush alone has to run the complete chunks as well
        // as the rest.
        QVERIFY(whole->flush().ok());

        auto stopped = StreamingDiarizer::create(m_model, settings, m_pool).value();
        std::stop_source source;
        int steps = 0;
        // Asks for the stop from inside the third step, which places it between chunks at the same
        // point in each run.
        stopped->setStepObserver([&](const SpeakerCacheStreamer::StepTrace &) {
            if (++steps == 3)
                source.request_stop();
        });
        QVERIFY(stopped->addAudio(m_audio, 16000).ok());
        auto cancelled = stopped->process(source.get_token());
        QVERIFY(!cancelled.ok());
        QCOMPARE(cancelled.error().code, SpeechErrorCode::Cancelled);
        // Steps have run by now, but the failed call delivered nothing, so their frames do not
        // count yet.
        QCOMPARE(stopped->frameCount(), 0);
        auto resumed = stopped->process();
        QVERIFY(resumed.ok() && resumed->has_value());
        // The next update has to begin at frame 0 and so include the chunks that ran before the
        // stop.
        QCOMPARE((*resumed)->firstFrame, 0);
        QVERIFY(stopped->flush().ok());
        // The comparison is exact, so a chunk that was run twice or skipped after the stop would
        // be noticed.
        QVERIFY(stopped->timeline() == whole->timeline());
    }

    void flushEndsTheStream()
    {
        auto diarizer =
            StreamingDiarizer::create(m_model, StreamingSettings::live(), m_pool).value();
        // 32077 samples are 200 steps of 160 with 77 left over, and the leftover adds no frame:
        // (200 + 7) / 8 gives 25.
        const std::vector<float> tone(16000 * 2 + 77, 0.1f);
        QVERIFY(diarizer->addAudio(tone, 16000).ok());
        auto pending = diarizer->process();
        QVERIFY(pending.ok());
        QVERIFY(!pending->has_value()); // 2 s do not fill the live chunk and its right context
        auto flushed = diarizer->flush();
        QVERIFY(flushed.ok());
        QVERIFY(flushed->has_value());
        QCOMPARE((*flushed)->frameCount, (int(tone.size() / 160) + 7) / 8);
        // No audio can follow a flush, so nothing may be left that is still open to change.
        QVERIFY((*flushed)->tentativeSegments.empty());
        // A second flush is allowed and returns no update, whereas adding audio to a finished
        // stream is an error.
        auto again = diarizer->flush();
        QVERIFY(again.ok() && !again->has_value());
        QCOMPARE(diarizer->addAudio(tone, 16000).error().code, SpeechErrorCode::InvalidRequest);
    }

    void rejectsBadRequests()
    {
        auto settings = StreamingSettings::live();
        settings.chunkLength = 0;
        QCOMPARE(StreamingDiarizer::create(m_model, settings, m_pool).error().code,
                 SpeechErrorCode::InvalidRequest);
        settings = StreamingSettings::live();
        settings.cacheLength = 12; // no room beside 4 × 3 silence frames
        QVERIFY(!StreamingDiarizer::create(m_model, settings, m_pool).ok());
        // invalidReason returns a text for settings that cannot work and an empty one for good
        // ones; 4 is the number of speakers.
        for (const auto &preset : StreamingSettings::presets())
            QVERIFY2(preset.invalidReason(4).empty(), preset.name.c_str());

        auto diarizer =
            StreamingDiarizer::create(m_model, StreamingSettings::live(), m_pool).value();
        const std::vector<float> samples(1600, 0.0f);
        QCOMPARE(diarizer->addAudio(samples, 0.0).error().code, SpeechErrorCode::InvalidRequest);
        // NaN compares false with everything, so a test such as "rate <= 0" would let it through;
        // it has to be refused on its own account.
        QCOMPARE(diarizer->addAudio(samples, std::nan("")).error().code,
                 SpeechErrorCode::InvalidRequest);
        QCOMPARE(diarizer->enrollSpeaker({}, 16000, "you", true).error().code,
                 SpeechErrorCode::InvalidRequest);
        // The refused calls above must leave the stream usable, so proper audio is still accepted.
        // From here on the session has begun, and enrolling is no longer allowed.
        QVERIFY(diarizer->addAudio(samples, 16000).ok());
        QCOMPARE(diarizer->enrollSpeaker(samples, 16000, "you", true).error().code,
                 SpeechErrorCode::InvalidRequest);
    }

    // An enrolled sample runs before the session: the session's timeline still starts at
    // frame 0 and is as long as its own audio; a sample no slot dominates binds nothing.
    void enrollmentPrecedesTheSession()
    {
        const auto settings = settingsOf(
            m_expected[QStringLiteral("runs")][QStringLiteral("main")][QStringLiteral("settings")]
                .toObject());
        // Five seconds, or 80000 samples, from the start of the recording.
        const std::vector<float> voice(m_audio.begin(), m_audio.begin() + 16000 * 5);
        auto diarizer = StreamingDiarizer::create(m_model, settings, m_pool).value();
        // The last argument says whether a slot that already has a name may be renamed.
        auto slot = diarizer->enrollSpeaker(voice, 16000, "you", false);
        QVERIFY(slot.ok());
        // A successful result may still hold no slot, as for the silent sample below, so both
        // layers are checked before use.
        QVERIFY(slot->has_value());
        QCOMPARE(diarizer->speakerName(**slot), std::optional<std::string>("you"));
        QCOMPARE(diarizer->frameCount(), 0);
        // The session has no frames yet, but rows of the sample stay in the cache or FIFO. They
        // are what ties the voice to its slot once the session starts.
        QVERIFY(diarizer->streamer().cacheRows() + diarizer->streamer().fifoRows() > 0);

        // The same voice again under another name needs permission to rename the slot.
        auto renamed = diarizer->enrollSpeaker(voice, 16000, "me", false);
        // Both outcomes are accepted: an error, or a success that bound another slot or none. What
        // may not happen is that the named slot is quietly given a new name.
        if (renamed.ok()) {
            QVERIFY(!renamed->has_value() || **renamed != **slot);
        } else {
            QCOMPARE(renamed.error().code, SpeechErrorCode::InvalidRequest);
        }

        QVERIFY(diarizer->addAudio(m_audio, 16000).ok());
        QVERIFY(diarizer->flush().ok());
        // The count comes from the session's audio alone; the five enrolled seconds are not part
        // of it.
        QCOMPARE(diarizer->frameCount(), (int(m_audio.size() / 160) + 7) / 8);

        auto silent = StreamingDiarizer::create(m_model, settings, m_pool).value();
        // 48000 zeros, passed as 48 kHz audio, so one second of silence.
        const std::vector<float> quiet(16000 * 3, 0.0f);
        auto none = silent->enrollSpeaker(quiet, 48000, "you", true);
        QVERIFY(none.ok());
        // Finding no voice is not an error: the result is ok and empty, and slot 0 stays without a
        // name.
        QVERIFY(!none->has_value());
        QVERIFY(!silent->speakerName(0));
    }

    void enrollmentHearsTheWholeSample_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<int>("samples");
        // 24000 samples are 1.5 seconds, less than the 2 seconds that do not fill a live chunk in
        // flushEndsTheStream.
        QTest::newRow("live preset, shorter than one chunk") << true << 24000;
        QTest::newRow("small chunks, the sample's last one partly filled") << false << 32800;
    }

    // Every chunk that holds part of the sample runs during enrollment, the last one too,
    // so the slot is judged on the whole sample.
    void enrollmentHearsTheWholeSample()
    {
        QFETCH(bool, live);
        QFETCH(int, samples);
        const auto settings = live
            ? StreamingSettings::live()
            : settingsOf(m_expected[QStringLiteral("runs")][QStringLiteral("main")]
                                   [QStringLiteral("settings")]
                                       .toObject());
        auto diarizer = StreamingDiarizer::create(m_model, settings, m_pool).value();
        const std::vector<float> voice(m_audio.begin(), m_audio.begin() + samples);
        QVERIFY(diarizer->enrollSpeaker(voice, 16000, "you", true).ok());
        // Both divisions round up, so that a started frame counts. 32800 samples are 205 mel
        // frames, and 212 / 8 gives 26 frames; 24000 samples are 150, and 157 / 8 gives 19.
        const int sampleFrames = ((samples + 159) / 160 + 7) / 8;
        const auto &streamer = diarizer->streamer();
        // The rows held by cache and FIFO stand for the frames heard. If the partly filled last
        // chunk had been left for later, they would be fewer than the sample has.
        QVERIFY2(streamer.cacheRows() + streamer.fifoRows() >= sampleFrames,
                 qPrintable(QStringLiteral("%1 of %2 frames")
                                .arg(streamer.cacheRows() + streamer.fifoRows())
                                .arg(sampleFrames)));
        QVERIFY(diarizer->addAudio(m_audio, 16000).ok());
        QVERIFY(diarizer->flush().ok());
        // However the sample's last chunk was completed, the session's own length must come out
        // unchanged.
        QCOMPARE(diarizer->frameCount(), (int(m_audio.size() / 160) + 7) / 8);
    }

    void compressionKeepsSpeakerBlocks_data()
    {
        // Ten rows of four speaker probabilities, flattened row by row, so the value for speaker s
        // in row r is at r * 4 + s.
        QTest::addColumn<std::vector<float>>("predictions");
        // One entry per cache row: the input row it came from, or -1 for a silence row. In the
        // first case speaker 0 gets rows 2 and 7, speaker 1 row 0, speaker 2 row 3 and speaker 3
        // none, and each block ends with its silence row: 2, 7, -1, then 0, -1, then 3, -1, then
        // -1.
        QTest::addColumn<std::vector<int>>("selected");
        // 10 rows, a cache of 8: one frame and one silence row per speaker.
        const float q = 0.05f;
        // Rows 2 and 6 are copies (speaker 0) and tie for the last free row: the lower
        // row wins it.
        QTest::newRow("tie goes to the lower row")
            << std::vector<float> {q,     0.9f, q, q, q, 0.8f, q, q, 0.9f, q, q,    q, q, q,
                                   0.9f,  q,    q, q, q, q,    q, q, q,    q, 0.9f, q, q, q,
                                   0.95f, q,    q, q, q, q,    q, q, q,    q, q,    q}
            << std::vector<int> {2, 7, -1, 0, -1, 3, -1, -1};
        // The same copies, the second among the newest rows: the newest frame wins.
        QTest::newRow("newest frames win ties")
            << std::vector<float> {q,     0.9f, q, q, q, 0.8f, q, q, 0.9f, q, q, q, q, q,
                                   0.9f,  q,    q, q, q, q,    q, q, q,    q, q, q, q, q,
                                   0.95f, q,    q, q, q, q,    q, q, 0.9f, q, q, q}
            << std::vector<int> {7, 9, -1, 0, -1, 3, -1, -1};
        // Only two frames carry speech: the other picks are silence, at the end.
        QTest::newRow("missing speech leaves silence rows")
            << std::vector<float> {q, q, q, q, q, q, q, q, q, q, q,    q, 0.9f, q, q, q, q, q, q, q,
                                   q, q, q, q, q, q, q, q, q, q, 0.8f, q, q,    q, q, q, q, q, q, q}
            << std::vector<int> {3, -1, -1, 7, -1, -1, -1, -1};
    }

    void compressionKeepsSpeakerBlocks()
    {
        QFETCH(std::vector<float>, predictions);
        QFETCH(std::vector<int>, selected);
        CompressionSettings settings;
        settings.cacheLength = 8;
        // One silence row for each of four speakers leaves 8 - 4 = 4 cache rows for speech.
        settings.silenceFramesPerSpeaker = 1;
        const int rows = 10, dim = 2;
        // Each row is filled with its own number, so a row in the result tells where it was copied
        // from.
        std::vector<float> embeddings(rows * dim);
        for (int r = 0; r < rows; ++r)
            embeddings[r * dim] = embeddings[r * dim + 1] = static_cast<float>(r);
        // The silence values are negative and cannot be confused with a row number.
        const std::vector<float> silence {-1.0f, -2.0f};
        const auto result =
            compressSpeakerCache(settings, embeddings, predictions, rows, dim, silence);
        QCOMPARE(result.selected, selected);
        for (int i = 0; i < settings.cacheLength; ++i) {
            const int from = result.selected[i];
            // A row marked -1 must carry the silence embedding, and the others the embedding of
            // the row they name.
            QCOMPARE(result.embeddings[i * dim], from < 0 ? -1.0f : float(from));
            // Predictions move together with their embeddings, and silence rows get 0 for each
            // speaker, not the low values of some input row.
            for (int s = 0; s < 4; ++s)
                QCOMPARE(result.predictions[i * 4 + s],
                         from < 0 ? 0.0f : predictions[from * 4 + s]);
        }
    }

    // Voice A speaks first, then B and C talk far longer than the cache and FIFO hold,
    // then A returns: A must come back on its first slot, not be taken for a new voice.
    void slotsStayStableAfterALongAbsence()
    {
        const ArrivalOrderNetwork network;
        SortformerConfig config;
        // The numbers are matched to the fields by position, so they have to follow the order in
        // which StreamingSettings declares them.
        StreamingSettings settings {"test", 4, 1, 2, 8, 6, 40, 3};
        SpeakerCacheStreamer streamer(network, config, settings);
        std::vector<int> voices;
        // Appends a stretch of one voice to the script, one entry per frame; -1 stands for
        // silence.
        auto say = [&](int voice, int frames) { voices.insert(voices.end(), frames, voice); };
        say(1, 24);
        say(-1, 8);
        // Six turns of 80 frames keep voice 1 away for 480 frames.
        for (int turn = 0; turn < 6; ++turn) {
            say(2, 40);
            say(3, 40);
        }
        say(1, 24);
        say(2, 12);
        const int d = ArrivalOrderNetwork::Dim;
        std::vector<int> slots;
        // The script has 24 + 8 + 480 + 24 + 12 = 548 frames, which is 137 chunks of 4, so
        // voices[start + i] stays in range. Changed lengths must still add up to a multiple of 4.
        for (std::size_t start = 0; start < voices.size(); start += 4) {
            std::vector<float> chunk(4 * d, 0.0f);
            for (int i = 0; i < 4; ++i) {
                // Silent frames stay all zeros, which the substitute network takes for nobody
                // speaking.
                if (voices[start + i] >= 0)
                    chunk[i * d + voices[start + i]] = 1.0f;
            }
            auto emitted = streamer.step(chunk, 4, 0, 0, m_pool);
            QVERIFY(emitted.ok());
            for (int i = 0; i < 4; ++i) {
                const float *p = emitted->data() + i * 4;
                // The strongest slot counts only above 0.5, so a silent row with 0.02 throughout
                // becomes -1.
                const auto slot = std::max_element(p, p + 4) - p;
                slots.push_back(p[slot] > 0.5f ? static_cast<int>(slot) : -1);
            }
        }
        // Slots follow the order of first appearance. If the cache lost the rows of voice 1 during
        // its absence, voice 2 would be the first one shown to the network and move to slot 0.
        const std::map<int, int> expected {{-1, -1}, {1, 0}, {2, 1}, {3, 2}};
        // Each frame is checked, so a slot that changes in the long middle part is caught as well
        // as one that changes when voice 1 returns.
        for (std::size_t i = 0; i < voices.size(); ++i)
            QVERIFY2(slots[i] == expected.at(voices[i]),
                     qPrintable(QStringLiteral("frame %1: voice %2 on slot %3")
                                    .arg(i)
                                    .arg(voices[i])
                                    .arg(slots[i])));
    }

    void malformedModelFilesFailCleanly()
    {
        QTemporaryDir dir;
        QFile source(sortformerFixture(QStringLiteral("tiny-sortformer.nemo")));
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        struct Case
        {
            const char *name;
            QByteArray content;
        };
        QByteArray flipped = bytes;
        // A tar header is one block of 512 bytes. Inverting the bits of the first one changes each
        // of its bytes, while the data behind it stays intact.
        for (qsizetype i = 0; i < 512; ++i)
            flipped[i] = char(~flipped[i]);
        const Case cases[] = {
            {"empty", QByteArray()},
            {"truncated", bytes.left(bytes.size() / 2)},
            {"damaged header", flipped},
            {"not a model", QByteArray(4096, 'x')},
        };
        for (const auto &c : cases) {
            const QString path = dir.filePath(QString::fromLatin1(c.name));
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(c.content);
            // Closing writes the buffered bytes to disk; load opens the same path again and has to
            // see the complete content.
            out.close();
            const auto model = SortformerModel::load(path.toStdString());
            QVERIFY2(!model.ok(), c.name);
            // A refusal has to come with a text that can be shown, not just an error code.
            QVERIFY(!model.error().description().empty());
        }
        // Each model's file given to the other engine.
        const auto parakeet =
            SortformerModel::load(fixture(QStringLiteral("tiny-parakeet.nemo")).toStdString());
        // Both files are sound archives of a known kind, so each loader has to notice from the
        // content that the model is not its own.
        QVERIFY(!parakeet.ok());
        QVERIFY(!SpeechModel::load(
                     sortformerFixture(QStringLiteral("tiny-sortformer.nemo")).toStdString())
                     .ok());

        // A configuration that does not match the weights, or asks for what the engine
        // does not run (edited in place: the tar checksums cover only the headers).
        const struct
        {
            const char *from, *to;
            SpeechErrorCode code;
        } edits[] = {
            {"n_layers: 2", "n_layers: 3", SpeechErrorCode::WeightsMalformed},
            {"inner_size: 32", "inner_size: 64", SpeechErrorCode::WeightsMalformed},
            {"xscaling: true", "xscaling: no  ", SpeechErrorCode::UnsupportedModel},
            {"pre_ln: false", "pre_ln: true ", SpeechErrorCode::UnsupportedModel},
        };
        for (const auto &edit : edits) {
            // Starts again from the unchanged bytes, so each case contains exactly one edit.
            QByteArray edited = bytes;
            const auto at = edited.indexOf(edit.from);
            // If the fixture is ever written with other values, the text is not found and the test
            // says so, instead of loading an unedited file.
            QVERIFY(at >= 0);
            edited.replace(at, qsizetype(std::strlen(edit.from)), edit.to);
            // The tar header records the member's size, so a replacement has to be as long as the
            // text it replaces; this is why some of them end in spaces.
            QCOMPARE(edited.size(), bytes.size());
            const QString path = dir.filePath(QStringLiteral("edited.nemo"));
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(edited);
            out.close();
            const auto model = SortformerModel::load(path.toStdString());
            QVERIFY2(!model.ok(), edit.to);
            // Two kinds of error are told apart: sizes that contradict the stored weights, and
            // options that are well-formed but that the engine does not run.
            QCOMPARE(model.error().code, edit.code);
        }
    }

private:
    // A name missing from the JSON gives 0, which no absolute difference can be below, so a
    // misspelt tolerance fails its test.
    double tolerance(const char *name) const
    {
        return m_expected[QStringLiteral("tolerance")][QLatin1String(name)].toDouble();
    }

    QJsonObject m_expected;
    // Const and shared, so the diarizers created by the tests can use one loaded model.
    std::shared_ptr<const SortformerModel> m_model;
    std::vector<float> m_audio;
    ThreadPool m_pool {2};
};

// Runs without a GUI application. The moc output has to be included after the class, because
// Q_OBJECT is used in a source file and not in a header.
QTEST_GUILESS_MAIN(TestTinySortformer)
#include "tst_TinySortformer.moc"
