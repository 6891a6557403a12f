#pragma once

#include "base/Result.h"
#include "platform/speech/SpeechEngineError.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace quenrow {

class CancelToken;

// One recognised token: its text (a leading space where it starts a word, so the texts
// of a stretch join into spaced words), its vocabulary id, its times in seconds from the
// start of the file and its confidence.
struct RecognizedToken
{
    QString text;
    int tokenId = 0;
    double start = 0.0;
    double end = 0.0;
    float confidence = 0.0f;

    bool operator==(const RecognizedToken &) const = default;
};

struct RecognitionResult
{
    QString text;
    float confidence = 0.0f; // the mean of the token confidences, 0 without tokens
    double duration = 0.0; // seconds of audio
    std::optional<QList<RecognizedToken>> tokenTimings;
};

// What transcription needs of the on-device speech engine: a model set loaded from the
// model folder, a recogniser built on it, and recognition of a WAV file. Main thread
// only; loading and recognition run on the engine's threads and suspend the caller.
class SpeechRecognitionEngine
{
public:
    // A loaded model set, shared by the recognisers built on it.
    class Models
    {
    public:
        virtual ~Models() = default;
    };
    // Serialises its own calls, so any number of callers may share one.
    class Recognizer
    {
    public:
        virtual ~Recognizer() = default;
    };
    // The decoder's state for one recognition call, private to that call.
    struct DecoderState
    {
        int layers = 0;
    };

    virtual ~SpeechRecognitionEngine() = default;

    virtual QCoro::Task<Result<std::shared_ptr<Models>, SpeechEngineError>>
    loadModels(QString folder) = 0;
    virtual std::shared_ptr<Recognizer> makeRecognizer(std::shared_ptr<Models> models) = 0;
    // Fails when the recogniser's decoder has another number of layers.
    virtual Result<DecoderState, SpeechEngineError> makeDecoderState(const Recognizer &recognizer,
                                                                     int layers) = 0;
    // Recognises the whole file, with no language hint. Cancelling the token stops the
    // engine and fails with the cancelled kind.
    virtual QCoro::Task<Result<RecognitionResult, SpeechEngineError>>
    transcribe(std::shared_ptr<Recognizer> recognizer, QString wavFile, DecoderState state,
               std::shared_ptr<CancelToken> cancel) = 0;

    // Our own engine over the speech model file in the model folder, created on first use.
    static SpeechRecognitionEngine &shared();
};

} // namespace quenrow
