#pragma once

#include "platform/speech/ModelManifest.h"
#include "platform/speech/SpeechRecognitionEngine.h"

namespace quenrow {

namespace speech {
class SpeechModel;
}

// The engine of src/speech: Parakeet TDT from its .nemo checkpoint, recognised on a
// pool of threads of its own (48 kHz tracks are resampled to the model's 16 kHz).
class OnDeviceRecognitionEngine : public SpeechRecognitionEngine
{
public:
    // threads 0 means one per core.
    explicit OnDeviceRecognitionEngine(ModelFile speechModel = ModelManifest::speechModel(),
                                       int threads = 0);

    QCoro::Task<Result<std::shared_ptr<Models>, SpeechEngineError>>
    loadModels(QString folder) override;
    std::shared_ptr<Recognizer> makeRecognizer(std::shared_ptr<Models> models) override;
    Result<DecoderState, SpeechEngineError> makeDecoderState(const Recognizer &recognizer,
                                                             int layers) override;
    QCoro::Task<Result<RecognitionResult, SpeechEngineError>>
    transcribe(std::shared_ptr<Recognizer> recognizer, QString wavFile, DecoderState state,
               std::shared_ptr<CancelToken> cancel) override;

    // A model set over a model already in memory (benchmarks build one from random
    // weights).
    static std::shared_ptr<Models> wrap(std::shared_ptr<const speech::SpeechModel> model);

private:
    ModelFile m_speechModel;
    int m_threads;
};

} // namespace quenrow
