/*
 * Runs the on-device recognition engine on a fixture recording with a tiny model and compares the
 * result with a stored reference decode. The reference tokens are rebuilt from JSON and passed
 * through the service's own grouping function, so a difference points to recognition and not to
 * grouping. A second test drives the engine directly, from loading to decoder state to
 * transcription, to check cancelling and load errors. The model has to be copied into the
 * installed folder before an engine loads it.
 */
#include "IsolatedHome.h"
#include "TaskResult.h"
#include "TestPaths.h"
#include "TinyModels.h"
#include "platform/paths/DataFolders.h"
#include "platform/speech/CancelToken.h"
#include "platform/speech/OnDeviceRecognitionEngine.h"
#include "transcription/TranscriberService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;
using Track = TranscriptSegment::Track;

namespace {

QString fixture(const QString &name)
{
    return quenrow::test::fixturesDir() + QStringLiteral("/speech/") + name;
}

// The decode the engine's reference wrote for the fixture audio, as timed tokens: frames
// of 80 ms, punctuation pinned to the end of the token before it.
QList<RecognizedToken> expectedTokens()
{
    QFile file(fixture(QStringLiteral("expected.json")));
    // The caller rejects an empty list, so an unreadable fixture cannot pass as a match of nothing
    // with nothing.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject decode =
        QJsonDocument::fromJson(file.readAll()).object().value("default").toObject();
    const QJsonArray tokens = decode.value("tokens").toArray();
    const QJsonArray pieces = decode.value("pieces").toArray();
    QList<RecognizedToken> result;
    double previousEnd = 0.0;
    for (int i = 0; i < tokens.size(); ++i) {
        const QJsonObject token = tokens[i].toObject();
        const QString piece = pieces[i].toString();
        RecognizedToken timed;
        timed.text = QString(piece).replace(u'\u2581', u' ');
        timed.tokenId = token.value("token").toInt();
        timed.start = token.value("frame").toInt() * 0.08;
        timed.end = timed.start + token.value("duration").toInt() * 0.08;
        // Punctuation gets no length of its own. After a token at frame 10 lasting 3 frames, 0.80
        // to 1.04 s, a comma runs from 1.04 to 1.04 and leaves the pause before the next token
        // unchanged.
        if (piece == QLatin1String(",") || piece == QLatin1String("."))
            timed.start = timed.end = previousEnd;
        timed.confidence = float(token.value("confidence").toDouble());
        previousEnd = timed.end;
        result.append(timed);
    }
    return result;
}

// The tiny checkpoint as the installed model file, under the real model's name.
bool installTinyModel()
{
    const QString folder = DataFolders::installedModelDirectory();
    // QFile::copy refuses to overwrite, so this returns false if the model file is already there.
    return QDir().mkpath(folder)
        && QFile::copy(fixture(QStringLiteral("tiny-parakeet.nemo")),
                       folder + u'/' + TinyModels::speechFile().fileName);
}

} // namespace

// Final transcription's recognition on our own engine, with the tiny checkpoint of the
// engine's tests installed under the real model's name.
class TranscriberOnDeviceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recognisesTheFixtureAsTheReferenceDecodes()
    {
        // Declared first and so destroyed last, after the engine and the service that work in its
        // folders.
        IsolatedHome home;
        QVERIFY(installTinyModel());
        OnDeviceRecognitionEngine engine(TinyModels::speechFile(), 2);
        TranscriberService service(engine, [] { return true; });

        const auto result = waitForResult(
            service.transcribeSingleTrack(fixture(QStringLiteral("input.wav")), Track::system));
        QVERIFY2(result.ok(), result.ok() ? "" : qPrintable(result.error().description()));

        const auto tokens = expectedTokens();
        QVERIFY(!tokens.isEmpty());
        const auto expected =
            TranscriberService::groupTokensIntoSegments(tokens, Track::system, 0.0f, 0.5);
        QCOMPARE(result->size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const auto &got = result->at(i);
            QCOMPARE(got.text, expected[i].text);
            QCOMPARE(got.track, Track::system);
            // Times are products of frame counts and 0.08, so a tiny margin allows for rounding.
            // Confidence gets a wider one.
            QVERIFY(std::abs(got.start - expected[i].start) < 1e-9);
            QVERIFY(std::abs(got.end - expected[i].end) < 1e-9);
            QVERIFY(std::abs(got.confidence - expected[i].confidence) < 5e-4);
        }
    }

    void cancelReachesTheEngine()
    {
        IsolatedHome home;
        QVERIFY(installTinyModel());
        OnDeviceRecognitionEngine engine(TinyModels::speechFile(), 2);
        auto loading = engine.loadModels(DataFolders::installedModelDirectory());
        auto models = waitForResult(std::move(loading));
        QVERIFY(models.ok());
        const auto recognizer = engine.makeRecognizer(models.value());
        // The engine was built with 2, so a state for 3 is refused while one for 2 is accepted.
        QVERIFY(!engine.makeDecoderState(*recognizer, 3).ok());
        const auto state = engine.makeDecoderState(*recognizer, 2);
        QVERIFY(state.ok());

        // The engine itself answers the cancel: the token sets its stop flag.
        auto cancel = CancelToken::create();
        // Cancelling before the call makes the outcome independent of how fast the engine works.
        cancel->cancel();
        const auto result = waitForResult(engine.transcribe(
            recognizer, fixture(QStringLiteral("input.wav")), state.value(), cancel));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().kind, SpeechEngineError::Kind::cancelled);

        // A folder without the model must give an error that can be told apart from a cancel and
        // that carries a text.
        const auto missing = waitForResult(engine.loadModels(home.root()));
        QVERIFY(!missing.ok());
        QCOMPARE(missing.error().kind, SpeechEngineError::Kind::underlying);
        QVERIFY(!missing.error().description.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TranscriberOnDeviceTest)
#include "tst_TranscriberOnDevice.moc"
