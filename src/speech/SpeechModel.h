#pragma once

#include "speech/ModelConfig.h"
#include "speech/ParakeetWeights.h"
#include "speech/SpeechError.h"
#include "speech/Tokenizer.h"

#include <memory>
#include <string>

namespace quenrow::speech {

// A Parakeet TDT model loaded from its .nemo file: configuration, weights (mapped from
// the file) and tokenizer. Immutable once loaded, so recognisers may share it.
class SpeechModel
{
public:
    static SpeechResult<std::shared_ptr<const SpeechModel>> load(const std::string &path);
    // A model from parts already in memory (benchmarks build random weights of the real
    // shapes).
    static std::shared_ptr<const SpeechModel> assemble(ModelConfig config,
                                                       std::unique_ptr<ParakeetWeights> weights,
                                                       std::unique_ptr<Tokenizer> tokenizer);

    const ModelConfig &config() const { return m_config; }
    const ParakeetWeights &weights() const { return *m_weights; }
    const Tokenizer &tokenizer() const { return *m_tokenizer; }

private:
    SpeechModel() = default;

    ModelConfig m_config;
    std::unique_ptr<ParakeetWeights> m_weights;
    std::unique_ptr<Tokenizer> m_tokenizer;
};

} // namespace quenrow::speech
