#pragma once

#include "speech/ModelConfig.h"
#include "speech/ThreadPool.h"

#include <span>
#include <vector>

namespace quenrow::speech {

// Log-mel features as the model was trained on: pre-emphasis, a centred STFT with the
// stored window, the stored mel filterbank, a guarded log and per-feature normalisation
// over the whole utterance.
class MelFrontEnd
{
public:
    MelFrontEnd(const ModelConfig &config, const float *window, const float *filterbank);

    // Number of feature frames for a number of 16 kHz samples.
    int frameCount(std::size_t samples) const;
    // Features [frames][features], time-major. Needs at least one frame of audio.
    std::vector<float> compute(std::span<const float> audio, ThreadPool &pool) const;
    // Log-mel features without normalisation for frames [first, first + count) of a
    // stream, of which `samples` holds the samples from index `offset` on; samples at or
    // past `end` (the stream's end, or what has arrived) count as zero. Frame t reads the
    // samples [t·hop - window/2 - 1, t·hop + window/2).
    std::vector<float> logMel(std::span<const float> samples, long long offset, long long end,
                              int first, int count, ThreadPool &pool) const;

private:
    int m_hop;
    int m_fft;
    int m_window;
    int m_features;
    float m_preemphasis;
    const float *m_filterbank;
    std::vector<float> m_basis; // [2·bins, window]: windowed cosines, then sines
};

} // namespace quenrow::speech
