#pragma once

#include "platform/speech/DiarizerEngine.h"

namespace quenrow {

namespace speech {
class SortformerModel;
}

// The streaming Sortformer of src/speech, from its .nemo checkpoint. Each diarizer runs on
// a pool of threads of its own, so two recordings' diarizers never wait for each other.
class OnDeviceDiarizerEngine : public DiarizerEngine
{
public:
    explicit OnDeviceDiarizerEngine(int threadsPerDiarizer = 2);

    Result<std::shared_ptr<Models>, SpeechEngineError>
    loadModels(const speech::StreamingSettings &preset, const QString &modelFile) override;
    std::unique_ptr<Diarizer> createDiarizer(const speech::StreamingSettings &preset) override;

    // A model set over a model already in memory (benchmarks build one from random
    // weights).
    static std::shared_ptr<Models> wrap(std::shared_ptr<const speech::SortformerModel> model);

private:
    int m_threads;
};

} // namespace quenrow
