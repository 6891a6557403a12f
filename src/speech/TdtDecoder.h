#pragma once

#include "speech/ModelConfig.h"
#include "speech/ParakeetWeights.h"
#include "speech/SpeechError.h"
#include "speech/ThreadPool.h"

#include <span>
#include <stop_token>
#include <vector>

namespace quenrow::speech {

struct DecodedToken
{
    int token = 0;
    int frame = 0; // encoder frame where it was emitted
    int duration = 0; // frames, as predicted with it
    float score = 0.0f; // the token's logit
    float confidence = 0.0f; // entropy-based, in [0, 1]
};

// Greedy token-and-duration transducer decoding: the prediction LSTM and joint network
// walk the encoder frames, skipping as many as the duration head predicts.
class TdtDecoder
{
public:
    // Every joint evaluation, for comparison with the reference implementation.
    struct Trace
    {
        std::vector<int> frames;
        std::vector<float> logits; // [evaluations][outputs]
    };

    TdtDecoder(const ModelConfig &config, const DecoderWeights &weights);

    SpeechResult<std::vector<DecodedToken>> decode(std::span<const float> encoded, int frames,
                                                   ThreadPool &pool, std::stop_token stop = {},
                                                   Trace *trace = nullptr) const;

    // Tsallis-entropy confidence (α = 0.33, exponential normalisation) of the token
    // distribution given by logits (blank included).
    static float confidence(std::span<const float> tokenLogits);

private:
    struct State
    {
        std::vector<float> hidden; // [layers][h]
        std::vector<float> cell;
        std::vector<float> previous, gates; // scratch of one step
        // Per token: bias plus input weights times its embedding, once computed.
        std::vector<std::vector<float>> inputGates;
        int cachedTokens = 0;
    };
    // Runs the LSTM on a token and leaves the joint's projection of its output in pred.
    void predict(int token, State &state, std::vector<float> &pred, ThreadPool &pool) const;

    const ModelConfig &m_config;
    DecoderWeights m_weights;
};

} // namespace quenrow::speech
