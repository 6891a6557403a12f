/*
 * Plays the part of a speech recognizer by looking up prepared results under the bare file name of
 * the audio it is given. Loading and decoder requests are noted first and then succeed unless the
 * test has set a failure. A transcription records what it was handed, waits while its file is
 * held, runs the test's two hooks, checks for cancellation and only then answers. A test can
 * therefore see a call before it finishes, and cancel or script it meanwhile.
 */
#include "ScriptedRecognitionEngine.h"

#include "platform/speech/CancelToken.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <qcoro/qcorosignal.h>

namespace quenrow::test {

RecognitionResult ScriptedRecognitionEngine::tokens(const QStringList &timedTexts, double duration)
{
    static const QRegularExpression form(QStringLiteral("^(.*)@([0-9.]+)-([0-9.]+)$"));
    RecognitionResult result;
    result.duration = duration;
    QList<RecognizedToken> list;
    float sum = 0;
    for (const QString &timed : timedTexts) {
        const auto match = form.match(timed);
        Q_ASSERT(match.hasMatch());
        // Token ids count up from 10: the first token gets 10, the second 11.
        list.append({match.captured(1), int(list.size()) + 10, match.captured(2).toDouble(),
                     match.captured(3).toDouble(), 0.9f});
        result.text += match.captured(1);
        sum += 0.9f;
    }
    result.confidence = list.isEmpty() ? 0.0f : sum / float(list.size());
    result.tokenTimings = list;
    return result;
}

RecognitionResult ScriptedRecognitionEngine::words(const QString &text, double start, double end)
{
    // The times pass through text of six significant digits: 12.34567 arrives as 12.3457, and
    // 0.00005 would become "5e-05", which the pattern in tokens does not accept.
    return tokens({text + u'@' + QString::number(start) + u'-' + QString::number(end)}, end);
}

QCoro::Task<Result<std::shared_ptr<SpeechRecognitionEngine::Models>, SpeechEngineError>>
ScriptedRecognitionEngine::loadModels(QString folder)
{
    ++loads;
    loadedFolder = folder;
    if (loadFailure)
        co_return Failure {*loadFailure};
    co_return std::make_shared<Models>();
}

std::shared_ptr<SpeechRecognitionEngine::Recognizer>
ScriptedRecognitionEngine::makeRecognizer(std::shared_ptr<Models>)
{
    return std::make_shared<Recognizer>();
}

Result<SpeechRecognitionEngine::DecoderState, SpeechEngineError>
ScriptedRecognitionEngine::makeDecoderState(const Recognizer &, int layers)
{
    decoderLayersAsked.append(layers);
    if (decoderFailure)
        return Failure {*decoderFailure};
    return DecoderState {layers};
}

QCoro::Task<Result<RecognitionResult, SpeechEngineError>>
ScriptedRecognitionEngine::transcribe(std::shared_ptr<Recognizer>, QString wavFile, DecoderState,
                                      std::shared_ptr<CancelToken> cancel)
{
    Call call;
    call.fileName = QFileInfo(wavFile).fileName();
    QFile file(wavFile);
    if (file.open(QIODevice::ReadOnly)) {
        call.fileSize = file.size();
        const QByteArray header = file.read(44);
        if (header.size() == 44) {
            const auto *p = reinterpret_cast<const uchar *>(header.constData() + 40);
            // The size is stored low byte first at offset 40: bytes 00 7D 00 00 give 32000.
            call.dataSizeField =
                quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
        }
        call.firstDataBytes = file.read(16);
        // The lower bound keeps header bytes out of the tail: in a 50-byte file it reads 6 bytes
        // from 44, not 16 from 34.
        file.seek(std::max<qint64>(44, file.size() - 16));
        call.lastDataBytes = file.read(16);
    }
    calls.append(call);
    // The signal does not say which file was released, so it wakes every held call and each checks
    // its own name again.
    while (held.contains(call.fileName))
        co_await qCoro(&m_release, &ScriptedRelease::released);
    if (duringTranscribe)
        duringTranscribe();
    if (pause) {
        auto holding = pause();
        co_await std::move(holding);
    }
    // Checked after the waits, so a cancel that comes while the call is held still counts.
    if (cancel && cancel->isCancelled())
        co_return Failure {SpeechEngineError {SpeechEngineError::Kind::cancelled, "Cancelled."}};
    const auto found = m_answers.constFind(call.fileName);
    if (found == m_answers.constEnd()) {
        co_return Failure {SpeechEngineError {SpeechEngineError::Kind::underlying,
                                              "no answer scripted for " + call.fileName}};
    }
    co_return *found;
}

} // namespace quenrow::test
