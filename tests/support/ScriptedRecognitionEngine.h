#pragma once

#include "platform/speech/SpeechRecognitionEngine.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace quenrow::test {

// Tells held calls of a ScriptedRecognitionEngine that a file was released.
class ScriptedRelease : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void released();
};

// A speech engine that answers from a script, per file name, and records what it was
// given: the file's name, size and data (read while the file exists, as the engine
// would). A file with no answer scripted fails, so unexpected calls show.
class ScriptedRecognitionEngine : public SpeechRecognitionEngine
{
public:
    struct Call
    {
        QString fileName;
        qint64 fileSize = 0;
        quint32 dataSizeField = 0; // the header's data chunk size
        QByteArray firstDataBytes; // up to 16
        QByteArray lastDataBytes; // up to 16
    };

    using Answer = Result<RecognitionResult, SpeechEngineError>;

    void answer(const QString &fileName, Answer answer) { m_answers.insert(fileName, answer); }
    // Tokens at the given times, each "text@start-end" with confidence 0.9.
    static RecognitionResult tokens(const QStringList &timedTexts, double duration);
    static RecognitionResult words(const QString &text, double start, double end);

    std::optional<SpeechEngineError> loadFailure;
    std::optional<SpeechEngineError> decoderFailure;
    std::function<void()> duringTranscribe; // runs inside each call, before it answers
    // Awaited inside each call after duringTranscribe, so a test can hold recognition.
    std::function<QCoro::Task<>()> pause;

    // Calls for these files wait, after being recorded, until release() names them.
    QSet<QString> held;
    void release(const QString &fileName)
    {
        held.remove(fileName);
        Q_EMIT m_release.released();
    }

    int loads = 0;
    QString loadedFolder;
    QList<int> decoderLayersAsked;
    QList<Call> calls;

    QCoro::Task<Result<std::shared_ptr<Models>, SpeechEngineError>>
    loadModels(QString folder) override;
    std::shared_ptr<Recognizer> makeRecognizer(std::shared_ptr<Models> models) override;
    Result<DecoderState, SpeechEngineError> makeDecoderState(const Recognizer &recognizer,
                                                             int layers) override;
    QCoro::Task<Result<RecognitionResult, SpeechEngineError>>
    transcribe(std::shared_ptr<Recognizer> recognizer, QString wavFile, DecoderState state,
               std::shared_ptr<CancelToken> cancel) override;

private:
    QHash<QString, Answer> m_answers;
    ScriptedRelease m_release;
};

} // namespace quenrow::test
