/*
 * Checks the speech engine stage by stage against reference numbers kept in expected.json, then as
 * a whole through SpeechRecognizer. initTestCase loads the expectations, the model and the audio
 * at 16 kHz into members that the test slots share. The stage tests feed the decoder and encoder
 * with what the earlier stages computed here, not with reference data, so a fault in the features
 * also shows up further down; the earliest failing test is the one to look at. The remaining tests
 * cover thread counts, cancellation, concurrent calls and unusable input.
 */
#include "TestPaths.h"
#include "speech/AudioInput.h"
#include "speech/ConformerEncoder.h"
#include "speech/MelFrontEnd.h"
#include "speech/SpeechModel.h"
#include "speech/SpeechRecognizer.h"
#include "speech/TdtDecoder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <thread>

using namespace quenrow::speech;

namespace {

QString fixture(const QString &name)
{
    return quenrow::test::fixturesDir() + QStringLiteral("/speech/") + name;
}

// Loads raw floats in the machine's byte order from the file that the JSON entry names. A file
// that cannot be opened gives an empty vector, which maxDifference then reports as infinity
// against non-empty results.
std::vector<float> blob(const QJsonObject &entry)
{
    QFile file(fixture(entry.value(QStringLiteral("file")).toString()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // The division drops a partial float at the end, and the copy length is taken from the vector:
    // 10 bytes give 2 floats and 8 copied bytes.
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.constData(), values.size() * sizeof(float));
    return values;
}

// Largest absolute difference, or infinity when the sizes differ.
double maxDifference(const std::vector<float> &actual, const std::vector<float> &expected)
{
    // Infinity fails the "less than tolerance" checks, so callers need no size check of their own.
    if (actual.size() != expected.size())
        return INFINITY;
    double worst = 0.0;
    for (std::size_t i = 0; i < actual.size(); ++i)
        worst = std::max(worst, std::abs(double(actual[i]) - double(expected[i])));
    return worst;
}

} // namespace

// The engine against the PyTorch reference in tools/engine-reference, on the tiny
// random-weight model it wrote.
class TestTinyParakeet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this slot first and skips the other tests if a check in it fails, so they can
    // use m_model and m_audio without testing them again.
    void initTestCase()
    {
        QFile file(fixture(QStringLiteral("expected.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_expected = QJsonDocument::fromJson(file.readAll()).object();
        QVERIFY(!m_expected.isEmpty());
        auto model = SpeechModel::load(fixture(QStringLiteral("tiny-parakeet.nemo")).toStdString());
        // The condition is repeated in the message so that error() is asked for only when loading
        // has failed; the message expression may be evaluated even when the check passes.
        QVERIFY2(model.ok(), model.ok() ? "" : model.error().description().c_str());
        m_model = model.value();

        auto pcm = AudioInput::readWav(fixture(QStringLiteral("input.wav")).toStdString());
        QVERIFY(pcm.ok());
        QCOMPARE(pcm->sampleRate, 48000);
        // From 48000 to 16000 Hz, three input samples become one output sample. The length is
        // compared with the reference right after, so a resampler that is off by one sample fails
        // here and not as a puzzling feature mismatch.
        auto audio = AudioInput::resample(pcm->samples, pcm->sampleRate, 16000);
        QVERIFY(audio.ok());
        QCOMPARE(qsizetype(audio->size()),
                 m_expected[QStringLiteral("audio")][QStringLiteral("resampled")].toInteger());
        m_audio = audio.value();
    }

    void configMatchesTheFile()
    {
        const auto &config = m_model->config();
        QCOMPARE(config.modelDim, 32);
        QCOMPARE(config.layers, 2);
        QCOMPARE(config.heads, 4);
        QCOMPARE(config.vocabSize, 15);
        QCOMPARE(config.durations, (std::vector<int> {0, 1, 2, 3, 4}));
        QCOMPARE(config.maxSymbols, 10);
        // One encoder frame lasts 80 ms, which is 1280 samples at 16 kHz. transcribesWavFile
        // writes the same 0.08 out when it turns frames into seconds.
        QCOMPARE(config.frameSeconds(), 0.08);
    }

    void featuresMatchReference()
    {
        const MelFrontEnd frontEnd(m_model->config(), m_model->weights().window,
                                   m_model->weights().filterbank);
        const auto mel = frontEnd.compute(m_audio, m_pool);
        const auto expected = blob(m_expected[QStringLiteral("mel")].toObject());
        const int features = m_model->config().features;
        const int frames = frontEnd.frameCount(m_audio.size());
        // The element count is checked before the loop below, which trusts frames times features
        // for its indexing.
        QCOMPARE(std::size_t(frames) * features, expected.size());
        // The reference is feature-major.
        std::vector<float> transposed(mel.size());
        for (int t = 0; t < frames; ++t) {
            // With 3 frames of 2 features, the value for t = 1, f = 1 moves from index 1 * 2 + 1 =
            // 3 to index 1 * 3 + 1 = 4.
            for (int f = 0; f < features; ++f)
                transposed[std::size_t(f) * frames + t] = mel[std::size_t(t) * features + f];
        }
        QVERIFY2(maxDifference(transposed, expected) < tolerance("mel"),
                 QByteArray::number(maxDifference(transposed, expected)));
    }

    void encoderMatchesReference()
    {
        const auto [encoded, trace] = encode();
        const auto encoderTolerance = tolerance("encoder");
        // The stages are listed in the order in which they are computed, and the loop stops at the
        // first one out of tolerance, so the name in the message tells where the encoder first
        // departs from the reference. The entries refer to vectors inside trace and copy nothing.
        const struct
        {
            const char *name;
            const std::vector<float> &actual;
        } stages[] = {{"pre_encode", trace.subsampled},
                      {"layer_first", trace.layers.front()},
                      {"layer_last", trace.layers.back()}};
        for (const auto &stage : stages) {
            const auto expected = blob(m_expected[QLatin1String(stage.name)].toObject());
            const double difference = maxDifference(stage.actual, expected);
            QVERIFY2(difference < encoderTolerance,
                     QByteArray(stage.name) + " differs by " + QByteArray::number(difference));
        }
        // No tolerance here: the encoder's result has to hold the same values as its last traced
        // layer, which was just compared with the reference.
        QCOMPARE(encoded, trace.layers.back());
    }

    void decodingMatchesReference_data()
    {
        // The column names the object in expected.json that holds the bias, logits and tokens of
        // one decoder run.
        QTest::addColumn<QString>("set");
        QTest::newRow("trained-like weights") << QStringLiteral("default");
        // Duration 0 favoured, blank rare: hits the symbol cap and blank-with-duration-0.
        QTest::newRow("eager weights") << QStringLiteral("eager");
    }

    void decodingMatchesReference()
    {
        QFETCH(QString, set);
        const QJsonObject expected = m_expected[set].toObject();
        const auto [encoded, trace] = encode();
        // A copy, so that replacing the bias below leaves the shared model as it was for the other
        // tests.
        DecoderWeights weights = m_model->weights().decoder;
        std::vector<float> bias;
        for (const auto value : expected[QStringLiteral("joint_out_bias")].toArray())
            bias.push_back(float(value.toDouble()));
        // A set without its own bias keeps the one from the model. Otherwise the weights only
        // point into the local vector, which therefore has to outlive the decoder and must not
        // grow after this.
        if (!bias.empty())
            weights.jointOutBias = bias.data();

        const TdtDecoder decoder(m_model->config(), weights);
        TdtDecoder::Trace steps;
        // The encoder output is one flat array of modelDim values per frame: 800 values at a width
        // of 32 are 25 frames.
        const int frames = int(encoded.size()) / m_model->config().modelDim;
        auto tokens = decoder.decode(encoded, frames, m_pool, {}, &steps);
        QVERIFY(tokens.ok());

        QJsonArray expectedFrames = expected[QStringLiteral("logit_frames")].toArray();
        // The frame looked at in each step is compared before the logits, since a decoder that
        // moved on too early or too late would otherwise show up only as a large logit difference.
        QCOMPARE(qsizetype(steps.frames.size()), expectedFrames.size());
        for (int i = 0; i < expectedFrames.size(); ++i)
            QCOMPARE(steps.frames[i], expectedFrames[i].toInt());
        const double logitDifference =
            maxDifference(steps.logits, blob(expected[QStringLiteral("logits")].toObject()));
        QVERIFY2(logitDifference < tolerance("logits"), QByteArray::number(logitDifference));

        const QJsonArray expectedTokens = expected[QStringLiteral("tokens")].toArray();
        // The counts must agree before the loop indexes the decoder's tokens by the reference's
        // length.
        QCOMPARE(qsizetype(tokens->size()), expectedTokens.size());
        for (int i = 0; i < expectedTokens.size(); ++i) {
            const auto want = expectedTokens[i].toObject();
            const auto &got = tokens.value()[i];
            QCOMPARE(got.token, want[QStringLiteral("token")].toInt());
            QCOMPARE(got.frame, want[QStringLiteral("frame")].toInt());
            QCOMPARE(got.duration, want[QStringLiteral("duration")].toInt());
            // Token, frame and duration are integers and must match exactly; the score shares the
            // tolerance of the logits, and the confidence has its own.
            QVERIFY(std::abs(got.score - want[QStringLiteral("score")].toDouble())
                    < tolerance("logits"));
            QVERIFY(std::abs(got.confidence - want[QStringLiteral("confidence")].toDouble())
                    < tolerance("confidence"));
        }
    }

    void transcribesWavFile()
    {
        // Unlike the stage tests, this one starts from the 48 kHz file, so reading and resampling
        // inside the recognizer are covered too.
        SpeechRecognizer recognizer(m_model, 2);
        auto result = recognizer.transcribeFile(fixture(QStringLiteral("input.wav")).toStdString());
        QVERIFY2(result.ok(), result.ok() ? "" : result.error().description().c_str());
        const QJsonObject expected = m_expected[QStringLiteral("default")].toObject();
        QCOMPARE(QString::fromStdString(result->text), expected[QStringLiteral("text")].toString());
        QCOMPARE(result->duration, 2.0);

        const QJsonArray tokens = expected[QStringLiteral("tokens")].toArray();
        QCOMPARE(qsizetype(result->tokens.size()), tokens.size());
        // Starting at zero means that punctuation before any other token would be expected at 0 to
        // 0 seconds.
        double previousEnd = 0.0;
        for (int i = 0; i < tokens.size(); ++i) {
            const auto want = tokens[i].toObject();
            const auto &got = result->tokens[i];
            const QString piece = expected[QStringLiteral("pieces")][i].toString();
            // U+2581 is the SentencePiece mark for the start of a word; the transcription has to
            // show it as a plain space.
            QCOMPARE(QString::fromStdString(got.text), QString(piece).replace(u'\u2581', u' '));
            // A token at frame 5 with duration 2 runs from 0.40 to 0.56 seconds.
            const double start = want[QStringLiteral("frame")].toInt() * 0.08;
            const double end = start + want[QStringLiteral("duration")].toInt() * 0.08;
            // If the token before ended at 0.56, a comma gets 0.56 as both start and end.
            // previousEnd then keeps its value, so a second mark right after it lands on the same
            // instant.
            if (piece == QLatin1String(",") || piece == QLatin1String(".")) {
                // Punctuation is pinned to the end of the token before it.
                QCOMPARE(got.start, previousEnd);
                QCOMPARE(got.end, previousEnd);
            } else {
                QVERIFY(std::abs(got.start - start) < 1e-9);
                QVERIFY(std::abs(got.end - end) < 1e-9);
            }
            previousEnd = got.end;
        }

        // Words: one per word-start piece; the rest (and punctuation) join the word before.
        QStringList words;
        for (const auto &word : result->words)
            words << QString::fromStdString(word.text);
        // Joining the words with single spaces has to rebuild the text exactly, so no piece may be
        // lost, doubled or left with a stray space.
        QCOMPARE(words.join(u' '), QString::fromStdString(result->text));
        float lowest = 1.0f;
        for (const auto &token : result->tokens)
            lowest = std::min(lowest, token.confidence);
        float lowestWord = 1.0f;
        for (const auto &word : result->words) {
            QVERIFY(word.start <= word.end);
            lowestWord = std::min(lowestWord, word.confidence);
        }
        // This holds when a word takes the lowest confidence among its tokens: tokens of 0.9 and
        // 0.7 in one word and 0.8 in another give words of 0.7 and 0.8, and both minima are 0.7.
        // An average would make the first word 0.8 and fail.
        QCOMPARE(lowestWord, lowest);
        QVERIFY(result->confidence > 0.0f && result->confidence <= 1.0f);
    }

    void transcribesPcmAtModelRate()
    {
        SpeechRecognizer recognizer(m_model, 1);
        // m_audio was resampled in initTestCase, and the text must still be the one expected for
        // the WAV file.
        auto result = recognizer.transcribePcm(m_audio, 16000);
        QVERIFY(result.ok());
        QCOMPARE(QString::fromStdString(result->text),
                 m_expected[QStringLiteral("default")][QStringLiteral("text")].toString());
    }

    // Products are split by thread count, never so that tokens or their times change.
    void sameTokensOnOneAndEightThreads()
    {
        SpeechRecognizer one(m_model, 1), eight(m_model, 8);
        const auto alone = one.transcribePcm(m_audio, 16000);
        const auto spread = eight.transcribePcm(m_audio, 16000);
        QVERIFY(alone.ok() && spread.ok());
        // Two empty results would agree with each other, so the comparison counts only if tokens
        // were found.
        QVERIFY(!alone->tokens.empty());
        QCOMPARE(alone->tokens.size(), spread->tokens.size());
        for (std::size_t i = 0; i < alone->tokens.size(); ++i) {
            // Confidences are left out of this loop, as a different split of the products may
            // round them differently.
            QCOMPARE(alone->tokens[i].tokenId, spread->tokens[i].tokenId);
            QCOMPARE(alone->tokens[i].start, spread->tokens[i].start);
            QCOMPARE(alone->tokens[i].end, spread->tokens[i].end);
        }
    }

    void cancelledBeforeWorkStarts()
    {
        SpeechRecognizer recognizer(m_model, 2);
        std::stop_source source;
        source.request_stop();
        // A stop requested before the call must come back as the Cancelled error, not as an empty
        // or partial transcription.
        auto result = recognizer.transcribePcm(m_audio, 16000, source.get_token());
        QVERIFY(!result.ok());
        QCOMPARE(result.error().code, SpeechErrorCode::Cancelled);
    }

    // Calls the encoder and the decoder directly, so that each is shown to obey the token by
    // itself, without the recognizer stopping first.
    void stagesStopWhenAsked()
    {
        std::stop_source source;
        source.request_stop();
        const MelFrontEnd frontEnd(m_model->config(), m_model->weights().window,
                                   m_model->weights().filterbank);
        // compute takes no stop token, so the encoder still gets complete features although the
        // stop was requested earlier.
        const auto mel = frontEnd.compute(m_audio, m_pool);
        const ConformerEncoder encoder(m_model->config(), m_model->weights());
        auto encoded =
            encoder.encode(mel, frontEnd.frameCount(m_audio.size()), m_pool, source.get_token());
        QVERIFY(!encoded.ok());
        QCOMPARE(encoded.error().code, SpeechErrorCode::Cancelled);

        // The decoder looks at the token every 64 steps; the eager weights take more.
        const auto [output, trace] = encode();
        DecoderWeights weights = m_model->weights().decoder;
        std::vector<float> bias;
        for (const auto value :
             m_expected[QStringLiteral("eager")][QStringLiteral("joint_out_bias")].toArray())
            bias.push_back(float(value.toDouble()));
        weights.jointOutBias = bias.data();
        const TdtDecoder decoder(m_model->config(), weights);
        auto tokens = decoder.decode(output, int(output.size()) / m_model->config().modelDim,
                                     m_pool, source.get_token());
        QVERIFY(!tokens.ok());
        QCOMPARE(tokens.error().code, SpeechErrorCode::Cancelled);
    }

    void oneFrameOfAudio()
    {
        // One feature frame: no deviation to normalise by, one encoder frame.
        SpeechRecognizer recognizer(m_model, 2);
        // 200 samples are 12.5 ms. Dividing by a deviation of zero would spread NaN through the
        // network into the confidences, which the loop looks for; a result without tokens passes
        // too.
        auto result = recognizer.transcribePcm(std::span(m_audio).first(200), 16000);
        QVERIFY(result.ok());
        for (const auto &token : result->tokens)
            QVERIFY(std::isfinite(token.confidence));
    }

    void callsFromTwoThreadsAreSerialised()
    {
        SpeechRecognizer recognizer(m_model, 2);
        // Placeholders that both calls overwrite. The other thread writes second, so it may be
        // read only after join.
        SpeechResult<Transcription> first = Transcription {}, second = Transcription {};
        std::thread other([&] { second = recognizer.transcribePcm(m_audio, 16000); });
        first = recognizer.transcribePcm(m_audio, 16000);
        other.join();
        QVERIFY(first.ok() && second.ok());
        QCOMPARE(first->text, second->text);
        QCOMPARE(first->tokens.size(), second->tokens.size());
        for (std::size_t i = 0; i < first->tokens.size(); ++i) {
            QCOMPARE(first->tokens[i].start, second->tokens[i].start);
            // Confidences are compared here as well, because both calls run on the same recognizer
            // with the same two threads.
            QCOMPARE(first->tokens[i].confidence, second->tokens[i].confidence);
        }
    }

    void unusableAudioIsAnError_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("code");
        // 100 samples are 6.25 ms and too short, while the 200 samples in oneFrameOfAudio are
        // accepted.
        QTest::newRow("under one frame") << 100 << 16000 << int(SpeechErrorCode::AudioTooShort);
        // 8000 * 1201 samples at 8000 Hz last 1201 seconds, one second over the limit of 1200.
        QTest::newRow("over 20 minutes")
            << 8000 * 1201 << 8000 << int(SpeechErrorCode::AudioTooLong);
        // 16000 samples at 100 Hz would last 160 seconds, well within the limits on length, so it
        // is the rate that gets refused.
        QTest::newRow("rate too low") << 16000 << 100 << int(SpeechErrorCode::AudioUnreadable);
        QTest::newRow("no rate") << 16000 << 0 << int(SpeechErrorCode::AudioUnreadable);
    }

    void unusableAudioIsAnError()
    {
        QFETCH(int, samples);
        QFETCH(int, rate);
        QFETCH(int, code);
        SpeechRecognizer recognizer(m_model, 1);
        const std::vector<float> audio(samples, 0.1f);
        auto result = recognizer.transcribePcm(audio, rate);
        QVERIFY(!result.ok());
        QCOMPARE(int(result.error().code), code);
    }

private:
    // A name missing from the JSON gives 0, and no absolute difference is below 0, so a misspelt
    // tolerance fails its test instead of passing it.
    double tolerance(const char *name) const
    {
        return m_expected[QStringLiteral("tolerance")][QLatin1String(name)].toDouble();
    }

    // Runs features and encoder without a stop request and returns the output with its trace. A
    // failure becomes an empty vector, since the bare return inside QVERIFY does not fit a
    // function that returns a value.
    std::pair<std::vector<float>, ConformerEncoder::Trace> encode()
    {
        const MelFrontEnd frontEnd(m_model->config(), m_model->weights().window,
                                   m_model->weights().filterbank);
        const auto mel = frontEnd.compute(m_audio, m_pool);
        const ConformerEncoder encoder(m_model->config(), m_model->weights());
        ConformerEncoder::Trace trace;
        auto encoded = encoder.encode(mel, frontEnd.frameCount(m_audio.size()), m_pool, {}, &trace);
        return {encoded.ok() ? encoded.value() : std::vector<float> {}, std::move(trace)};
    }

    QJsonObject m_expected;
    std::shared_ptr<const SpeechModel> m_model;
    std::vector<float> m_audio;
    // Serves the tests that call the stages directly; the recognizers are given a thread count
    // instead.
    ThreadPool m_pool {3};
};

// The guiless main creates no GUI application, so the test runs without a display. The moc output
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestTinyParakeet)
#include "tst_TinyParakeet.moc"
