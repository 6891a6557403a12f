#pragma once

#include "speech/DiarizationNetwork.h"
#include "speech/SortformerConfig.h"

#include <optional>
#include <vector>

namespace quenrow::speech {

// The constants of speaker-cache compression, for a cache of `cacheLength` rows.
struct CompressionSettings
{
    int cacheLength = 188;
    int speakers = 4;
    int silenceFramesPerSpeaker = 3;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPositiveScoresRate = 0.5f;

    static CompressionSettings from(const SortformerConfig &config,
                                    const StreamingSettings &settings);
};

struct CompressedCache
{
    std::vector<float> embeddings; // [cacheLength][dim]
    std::vector<float> predictions; // [cacheLength][speakers]
    std::vector<int> selected; // source row of each cache row, -1 for a silence row
};

// Arrival-ordered speaker-cache compression: keeps, per speaker in slot order, the frames
// that speak most clearly for that speaker alone (in time order), each speaker's block
// closed by silence-profile rows. Equal scores go to the lower row and speaker.
CompressedCache compressSpeakerCache(const CompressionSettings &settings,
                                     const std::vector<float> &embeddings,
                                     const std::vector<float> &predictions, int rows, int dim,
                                     const std::vector<float> &silenceMean);

// The streaming state of one session: the speaker cache, the FIFO of recent frames and
// the silence profile, advanced one chunk at a time.
class SpeakerCacheStreamer
{
public:
    struct StepTrace
    {
        std::vector<float> predictions; // every row of the step's input
        int rows = 0;
        std::optional<std::vector<int>> selected; // when the step compressed the cache
        bool silenceUpdated = false;
    };

    SpeakerCacheStreamer(const DiarizationNetwork &network, const SortformerConfig &config,
                         const StreamingSettings &settings);

    // chunk: embeddings [left + frames + right][dim] of one chunk with its context rows.
    // Returns the probabilities [frames][speakers] of the chunk's own frames, which are final.
    SpeechResult<std::vector<float>> step(const std::vector<float> &chunk, int rows, int left,
                                          int right, ThreadPool &pool, std::stop_token stop = {},
                                          StepTrace *trace = nullptr);

    int cacheRows() const { return m_cacheRows; }
    int fifoRows() const { return m_fifoRows; }
    const std::vector<float> &cache() const { return m_cache; }
    // Empty until the cache was first compressed.
    const std::vector<float> &cachePredictions() const { return m_cachePredictions; }
    const std::vector<float> &fifo() const { return m_fifo; }
    const std::vector<float> &fifoPredictions() const { return m_fifoPredictions; }
    const std::vector<float> &silenceMean() const { return m_silenceMean; }
    long long silenceFrames() const { return m_silenceFrames; }

private:
    const DiarizationNetwork &m_network;
    StreamingSettings m_settings;
    CompressionSettings m_compression;
    float m_silenceThreshold;
    int m_dim;
    int m_speakers;
    std::vector<float> m_cache, m_cachePredictions, m_fifo, m_fifoPredictions;
    int m_cacheRows = 0;
    int m_fifoRows = 0;
    bool m_cachePredictionsSet = false;
    std::vector<float> m_silenceMean;
    long long m_silenceFrames = 0;
};

} // namespace quenrow::speech
