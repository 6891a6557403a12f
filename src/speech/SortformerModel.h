#pragma once

#include "speech/SortformerConfig.h"
#include "speech/SortformerNetwork.h"
#include "speech/SortformerWeights.h"

#include <memory>
#include <string>

namespace quenrow::speech {

// A streaming Sortformer loaded from its .nemo file: configuration and weights (mapped
// from the file). Immutable once loaded, so diarizers may share it.
class SortformerModel
{
public:
    static SpeechResult<std::shared_ptr<const SortformerModel>> load(const std::string &path);
    static SpeechResult<std::shared_ptr<const SortformerModel>> fromArchive(NemoArchive archive);
    // Random weights of the configured shapes (for benchmarks).
    static std::shared_ptr<const SortformerModel> synthetic(const SortformerConfig &config,
                                                            std::uint64_t seed);

    const SortformerConfig &config() const { return m_config; }
    const SortformerWeights &weights() const { return *m_weights; }
    const SortformerNetwork &network() const { return *m_network; }

private:
    SortformerModel() = default;

    SortformerConfig m_config;
    std::unique_ptr<SortformerWeights> m_weights;
    std::unique_ptr<SortformerNetwork> m_network;
};

} // namespace quenrow::speech
