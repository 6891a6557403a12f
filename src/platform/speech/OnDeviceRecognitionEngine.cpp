/*
 * Adapts the speech library to the coroutine interface the rest of the app uses. loadModels reads
 * a checkpoint off the calling thread and hands it back behind an opaque Models pointer,
 * makeRecognizer builds a recogniser over it, and transcribe runs that recogniser on a file, again
 * off the calling thread. The opaque pointers are cast back to the types defined here, so an
 * object from another engine is refused instead of used. Library errors and transcriptions are
 * converted to Qt types before they reach the caller.
 */
#include "platform/speech/OnDeviceRecognitionEngine.h"

#include "platform/speech/CancelToken.h"
#include "platform/speech/OffThread.h"
#include "speech/SpeechModel.h"
#include "speech/SpeechRecognizer.h"

#include <QFile>

#include <stop_token>

namespace quenrow {

namespace {

// Shares ownership of the model, so a recogniser built from it stays valid after this handle is
// gone.
class LoadedModels : public SpeechRecognitionEngine::Models
{
public:
    explicit LoadedModels(std::shared_ptr<const speech::SpeechModel> model)
        : model(std::move(model))
    { }
    std::shared_ptr<const speech::SpeechModel> model;
};

class EngineRecognizer : public SpeechRecognitionEngine::Recognizer
{
public:
    EngineRecognizer(std::shared_ptr<const speech::SpeechModel> model, int threads)
        : decoderLayers(model->config().predLayers)
        , recognizer(std::move(model), threads)
    { }
    // Must stay declared before recognizer: members are initialised in this order, and the config
    // has to be read before the constructor moves the model pointer away.
    const int decoderLayers;
    speech::SpeechRecognizer recognizer;
};

// Only the library's Cancelled code becomes the cancelled kind. Any other code becomes underlying
// with the library's own description.
SpeechEngineError engineError(const speech::SpeechError &error)
{
    if (error.code == speech::SpeechErrorCode::Cancelled)
        return {SpeechEngineError::Kind::cancelled, QStringLiteral("Cancelled.")};
    return {SpeechEngineError::Kind::underlying, QString::fromStdString(error.description())};
}

RecognitionResult recognitionResult(const speech::Transcription &transcription)
{
    RecognitionResult result;
    result.text = QString::fromStdString(transcription.text);
    result.confidence = transcription.confidence;
    result.duration = transcription.duration;
    QList<RecognizedToken> tokens;
    tokens.reserve(qsizetype(transcription.tokens.size()));
    for (const auto &token : transcription.tokens) {
        tokens.append({QString::fromStdString(token.text), token.tokenId, token.start, token.end,
                       token.confidence});
    }
    // Set even when the list is empty, so a result from this engine has a value here in every
    // case.
    result.tokenTimings = std::move(tokens);
    return result;
}

} // namespace

SpeechRecognitionEngine &SpeechRecognitionEngine::shared()
{
    // Created once and never deleted, so its destructor cannot run during program exit.
    static auto *engine = new OnDeviceRecognitionEngine();
    return *engine;
}

OnDeviceRecognitionEngine::OnDeviceRecognitionEngine(ModelFile speechModel, int threads)
    : m_speechModel(std::move(speechModel))
    , m_threads(threads)
{ }

std::shared_ptr<SpeechRecognitionEngine::Models>
OnDeviceRecognitionEngine::wrap(std::shared_ptr<const speech::SpeechModel> model)
{
    return std::make_shared<LoadedModels>(std::move(model));
}

QCoro::Task<Result<std::shared_ptr<SpeechRecognitionEngine::Models>, SpeechEngineError>>
OnDeviceRecognitionEngine::loadModels(QString folder)
{
    using Outcome = Result<std::shared_ptr<Models>, SpeechEngineError>;
    const std::string path =
        QFile::encodeName(folder + u'/' + m_speechModel.fileName).toStdString();
    // The lambda holds its own copy of the path and wrap is static, so the work on the other
    // thread does not touch this object.
    auto loading = runOffThread<Outcome>([path]() -> Outcome {
        auto model = speech::SpeechModel::load(path);
        if (!model)
            return Failure {engineError(model.error())};
        return std::shared_ptr<Models>(wrap(model.value()));
    });
    co_return co_await std::move(loading);
}

std::shared_ptr<SpeechRecognitionEngine::Recognizer>
OnDeviceRecognitionEngine::makeRecognizer(std::shared_ptr<Models> models)
{
    // The cast gives null both for a null pointer and for models of another engine, and either way
    // the caller gets no recogniser.
    const auto *loaded = dynamic_cast<const LoadedModels *>(models.get());
    if (!loaded)
        return nullptr;
    return std::make_shared<EngineRecognizer>(loaded->model, m_threads);
}

Result<SpeechRecognitionEngine::DecoderState, SpeechEngineError>
OnDeviceRecognitionEngine::makeDecoderState(const Recognizer &recognizer, int layers)
{
    const auto *engine = dynamic_cast<const EngineRecognizer *>(&recognizer);
    // A recogniser of another engine is reported as having 0 layers. Asking for 1 layer of a
    // decoder with 2 fails with "The model's decoder has 2 layers, not 1."
    if (!engine || layers != engine->decoderLayers) {
        return Failure {
            SpeechEngineError {SpeechEngineError::Kind::underlying,
                               QStringLiteral("The model's decoder has %1 layers, not %2.")
                                   .arg(engine ? engine->decoderLayers : 0)
                                   .arg(layers)}};
    }
    return DecoderState {layers};
}

QCoro::Task<Result<RecognitionResult, SpeechEngineError>>
OnDeviceRecognitionEngine::transcribe(std::shared_ptr<Recognizer> recognizer, QString wavFile,
                                      DecoderState state, std::shared_ptr<CancelToken> cancel)
{
    using Outcome = Result<RecognitionResult, SpeechEngineError>;
    auto engine = std::dynamic_pointer_cast<EngineRecognizer>(recognizer);
    // The state is a plain layer count that could have been made for another recogniser, so it is
    // compared again here before any work starts.
    if (!engine || state.layers != engine->decoderLayers) {
        co_return Failure {SpeechEngineError {SpeechEngineError::Kind::underlying,
                                              QStringLiteral("No decoder state for this model.")}};
    }
    // A token cancelled already stops the engine at its first check.
    auto stop = std::make_shared<std::stop_source>();
    // The callback owns a share of the stop source, so the source exists for as long as the
    // callback can be called. The -1 is never passed on, since the removal below has the same null
    // check.
    const int registration = cancel ? cancel->onCancel([stop] { stop->request_stop(); }) : -1;
    const std::string path = QFile::encodeName(wavFile).toStdString();
    auto recognising = runOffThread<Outcome>([engine, path, stop]() -> Outcome {
        auto transcription = engine->recognizer.transcribeFile(path, stop->get_token());
        if (!transcription)
            return Failure {engineError(transcription.error())};
        return recognitionResult(transcription.value());
    });
    Outcome outcome = co_await std::move(recognising);
    // Runs after success and failure alike, so a token that outlives this call does not keep the
    // callback and its stop source.
    if (cancel)
        cancel->removeCallback(registration);
    co_return outcome;
}

} // namespace quenrow
