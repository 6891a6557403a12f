#pragma once

#include "speech/SpeechError.h"
#include "speech/ThreadPool.h"

#include <stop_token>
#include <vector>

namespace quenrow::speech {

// The two halves of a streaming diarization model the speaker cache drives: the
// subsampling of feature frames into embeddings, and the speaker probabilities of a
// sequence of embeddings (cache, FIFO and chunk together).
class DiarizationNetwork
{
public:
    virtual ~DiarizationNetwork() = default;

    virtual int embeddingDim() const = 0;
    virtual int speakers() const = 0;
    // features [frames][features] to embeddings [subsampledFrames(frames)][embeddingDim].
    virtual std::vector<float> embed(const std::vector<float> &features, int frames,
                                     ThreadPool &pool) const = 0;
    // embeddings [rows][embeddingDim] to probabilities [rows][speakers].
    virtual SpeechResult<std::vector<float>> speakerProbabilities(std::vector<float> embeddings,
                                                                  int rows, ThreadPool &pool,
                                                                  std::stop_token stop) const = 0;
};

} // namespace quenrow::speech
