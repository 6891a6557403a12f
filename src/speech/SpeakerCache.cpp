/*
 * Runs streaming speaker diarization one chunk at a time while keeping its memory bounded. Each
 * step gives the network the cache, the FIFO and the new chunk as one sequence, returns the
 * probabilities of the chunk's own frames and adds those frames to the FIFO. When the FIFO
 * outgrows its limit, its oldest rows move to the cache, and the silent ones among them update the
 * silence mean. A cache grown past its length is then compressed by scoring its rows per speaker.
 * Steps must run in stream order, since each builds on the state the last one left.
 */
#include "speech/SpeakerCache.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace quenrow::speech {

namespace {

constexpr double Infinity = std::numeric_limits<double>::infinity();

// The k highest of values, the lower index first among equal values.
std::vector<int> topIndices(const std::vector<double> &values, int k)
{
    std::vector<int> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    // partial_sort needs a middle position inside the range, so k is cut to the number of values
    // and the result may be shorter than asked.
    k = std::min<int>(k, static_cast<int>(order.size()));
    std::partial_sort(order.begin(), order.begin() + k, order.end(), [&](int a, int b) {
        return values[a] > values[b] || (values[a] == values[b] && a < b);
    });
    order.resize(k);
    return order;
}

} // namespace

// Cache length and silence rows come from the streaming settings, the scoring constants from the
// model's configuration.
CompressionSettings CompressionSettings::from(const SortformerConfig &config,
                                              const StreamingSettings &settings)
{
    CompressionSettings result;
    result.cacheLength = settings.cacheLength;
    result.speakers = config.speakers;
    result.silenceFramesPerSpeaker = settings.silenceFramesPerSpeaker;
    result.predScoreThreshold = config.predScoreThreshold;
    result.scoresBoostLatest = config.scoresBoostLatest;
    result.strongBoostRate = config.strongBoostRate;
    result.weakBoostRate = config.weakBoostRate;
    result.minPositiveScoresRate = config.minPositiveScoresRate;
    return result;
}

CompressedCache compressSpeakerCache(const CompressionSettings &settings,
                                     const std::vector<float> &embeddings,
                                     const std::vector<float> &predictions, int rows, int dim,
                                     const std::vector<float> &silenceMean)
{
    const int speakers = settings.speakers;
    const int silence = settings.silenceFramesPerSpeaker;
    // Each speaker's share of the cache, less its silence rows. With the default settings this is
    // 188 / 4 - 3 = 44, which gives strong = 33, weak = 66 and minPositive = 22.
    const int perSpeaker = settings.cacheLength / speakers - silence;
    const int strong = static_cast<int>(std::floor(perSpeaker * double(settings.strongBoostRate)));
    const int weak = static_cast<int>(std::floor(perSpeaker * double(settings.weakBoostRate)));
    const int minPositive =
        static_cast<int>(std::floor(perSpeaker * double(settings.minPositiveScoresRate)));
    const double threshold = settings.predScoreThreshold;
    const double ln2 = std::log(2.0);

    // scores[speaker][row]: how clearly the row is this speaker alone.
    std::vector<std::vector<double>> scores(speakers, std::vector<double>(rows));
    for (int r = 0; r < rows; ++r) {
        const float *p = predictions.data() + static_cast<std::size_t>(r) * speakers;
        double othersSilent = 0.0;
        // The sum includes the speaker being scored; the score below takes that speaker's own term
        // out again.
        for (int s = 0; s < speakers; ++s)
            othersSilent += std::log(std::max(1.0 - p[s], threshold));
        for (int s = 0; s < speakers; ++s) {
            if (!(p[s] > 0.5f)) {
                scores[s][r] = -Infinity;
                continue;
            }
            // Apart from the floor, this is log(2 · p · product of (1 - q) over the other
            // speakers), so it is positive when that product exceeds one half. With p = 0.9 and
            // three others at 0.1 it is log(1.312) = 0.27; with one other at 0.6 and the rest at 0
            // it is log(0.72) = -0.33. A positive threshold as the floor keeps the logarithms
            // finite.
            scores[s][r] = std::log(std::max<double>(p[s], threshold))
                - std::log(std::max(1.0 - p[s], threshold)) + othersSilent + ln2;
        }
    }
    for (int s = 0; s < speakers; ++s) {
        auto &column = scores[s];
        const auto positive =
            std::count_if(column.begin(), column.end(), [](double value) { return value > 0.0; });
        // With fewer clear frames than this the overlapped ones stay in as a fallback, so a
        // speaker who is rarely alone can still keep rows.
        if (positive >= minPositive) {
            // Enough clear frames: drop the overlapped ones.
            for (double &value : column) {
                if (!(value > 0.0))
                    value = -Infinity;
            }
        }
        // Rows past cacheLength are the newest of the input, so recent speech gets a slight edge.
        // A score of -Infinity survives this and the boosts below, so a ruled-out row cannot come
        // back.
        for (int r = settings.cacheLength; r < rows; ++r)
            column[r] += settings.scoresBoostLatest;
        // The ranking is taken once, before the loop changes a score. These rows keep their lead
        // in the next ranking, so with weak at least as large as strong they gain 3·ln2 in total.
        // The lift lets a speaker's best rows compete with the many high rows of a dominant
        // speaker.
        for (int r : topIndices(column, strong))
            column[r] += 2.0 * ln2;
        for (int r : topIndices(column, weak))
            column[r] += ln2;
    }

    // Flatten speaker-major with silence placeholders that always win, then keep the
    // highest, in index order: speakers by slot, each speaker's frames in time order.
    const int width = rows + silence;
    std::vector<double> flat(static_cast<std::size_t>(speakers) * width, Infinity);
    for (int s = 0; s < speakers; ++s)
        std::copy(scores[s].begin(), scores[s].end(), flat.begin() + std::size_t(s) * width);
    // A row that scores for two speakers can be picked under both and then appears twice in the
    // cache.
    auto picks = topIndices(flat, settings.cacheLength);
    constexpr int Disabled = std::numeric_limits<int>::max();
    // A pick of -Infinity means there were too few usable rows. The marker sorts last, so these
    // places fall at the end of the cache and are filled with silence.
    for (int &index : picks) {
        if (flat[index] == -Infinity)
            index = Disabled;
    }
    std::sort(picks.begin(), picks.end());

    CompressedCache result;
    result.embeddings.resize(static_cast<std::size_t>(settings.cacheLength) * dim);
    result.predictions.assign(static_cast<std::size_t>(settings.cacheLength) * speakers, 0.0f);
    result.selected.assign(settings.cacheLength, -1);
    for (int i = 0; i < settings.cacheLength; ++i) {
        const int index = i < static_cast<int>(picks.size()) ? picks[i] : Disabled;
        // A cell's index is speaker · width + row. With 376 rows and 3 silence cells the width is
        // 379: index 380 is row 1 of speaker 1, while index 377 gives 377, past the last row, and
        // so is a placeholder.
        const int frame = index == Disabled ? -1 : index % width;
        float *row = result.embeddings.data() + static_cast<std::size_t>(i) * dim;
        if (frame < 0 || frame >= rows) {
            // The prediction row stays zero, so this row scores -Infinity when the cache is
            // compressed again.
            std::copy(silenceMean.begin(), silenceMean.end(), row);
            continue;
        }
        result.selected[i] = frame;
        std::copy_n(embeddings.data() + static_cast<std::size_t>(frame) * dim, dim, row);
        std::copy_n(predictions.data() + static_cast<std::size_t>(frame) * speakers, speakers,
                    result.predictions.data() + static_cast<std::size_t>(i) * speakers);
    }
    return result;
}

// The network is held by reference and must outlive this object. The silence mean is zero until a
// silent frame has been seen.
SpeakerCacheStreamer::SpeakerCacheStreamer(const DiarizationNetwork &network,
                                           const SortformerConfig &config,
                                           const StreamingSettings &settings)
    : m_network(network)
    , m_settings(settings)
    , m_compression(CompressionSettings::from(config, settings))
    , m_silenceThreshold(config.silenceThreshold)
    , m_dim(network.embeddingDim())
    , m_speakers(network.speakers())
    , m_silenceMean(network.embeddingDim(), 0.0f)
{ }

// Probabilities come back in input order: s cache rows, f FIFO rows, then the chunk's left, own
// and right rows. Members change only after the network has succeeded, so a failed step leaves the
// state as it was and can be repeated with the same chunk.
SpeechResult<std::vector<float>> SpeakerCacheStreamer::step(const std::vector<float> &chunk,
                                                            int rows, int left, int right,
                                                            ThreadPool &pool, std::stop_token stop,
                                                            StepTrace *trace)
{
    const std::size_t d = m_dim, k = m_speakers;
    const int frames = rows - left - right;
    const int s = m_cacheRows, f = m_fifoRows;
    const int total = s + f + rows;
    std::vector<float> input;
    input.reserve(static_cast<std::size_t>(total) * d);
    input.insert(input.end(), m_cache.begin(), m_cache.end());
    input.insert(input.end(), m_fifo.begin(), m_fifo.end());
    input.insert(input.end(), chunk.begin(), chunk.begin() + std::size_t(rows) * d);
    auto probabilities = m_network.speakerProbabilities(std::move(input), total, pool, stop);
    if (!probabilities)
        return Failure {probabilities.error()};
    const auto &p = *probabilities;
    const auto rowsOf = [&](const std::vector<float> &from, int first, int count, std::size_t w) {
        return std::vector<float>(from.begin() + std::size_t(first) * w,
                                  from.begin() + std::size_t(first + count) * w);
    };
    std::vector<float> emitted = rowsOf(p, s + f + left, frames, k);
    if (trace) {
        trace->predictions = p;
        trace->rows = total;
        trace->selected.reset();
        trace->silenceUpdated = false;
    }

    // The FIFO's predictions are refreshed every step; the chunk's frames join it.
    m_fifoPredictions = rowsOf(p, s, f, k);
    m_fifoPredictions.insert(m_fifoPredictions.end(), emitted.begin(), emitted.end());
    // Context rows stay out of the FIFO, since a neighbouring chunk brings them as its own frames.
    m_fifo.insert(m_fifo.end(), chunk.begin() + std::size_t(left) * d,
                  chunk.begin() + std::size_t(left + frames) * d);
    m_fifoRows += frames;
    if (m_fifoRows <= m_settings.fifoLength)
        return emitted;

    // The excess to remove is f + frames - fifoLength; the update period makes the move larger so
    // that compression runs less often, and the outer min stops at what the FIFO holds. With a
    // limit of 188, a period of 144, f = 184 and 6 new frames, the excess is 2, 144 rows go and 46
    // stay.
    const int pop = std::min(
        std::max(m_settings.cacheUpdatePeriod, frames - m_settings.fifoLength + f), m_fifoRows);
    const auto popped = rowsOf(m_fifo, 0, pop, d);
    const auto poppedPredictions = rowsOf(m_fifoPredictions, 0, pop, k);
    m_fifo.erase(m_fifo.begin(), m_fifo.begin() + std::size_t(pop) * d);
    m_fifoPredictions.erase(m_fifoPredictions.begin(),
                            m_fifoPredictions.begin() + std::size_t(pop) * k);
    m_fifoRows -= pop;

    // The silence profile: the mean embedding of every frame no speaker was heard in.
    std::vector<double> silentSum(d, 0.0);
    int silent = 0;
    for (int r = 0; r < pop; ++r) {
        float sum = 0.0f;
        for (std::size_t j = 0; j < k; ++j)
            sum += poppedPredictions[r * k + j];
        if (sum < m_silenceThreshold) {
            ++silent;
            for (std::size_t c = 0; c < d; ++c)
                silentSum[c] += popped[r * d + c];
        }
    }
    // A running mean weighted by the frames behind it: 10 earlier frames and 2 new ones give (mean
    // · 10 + sum) / 12. It has to come before the compression, which fills its silence rows with
    // this mean.
    if (silent > 0) {
        for (std::size_t c = 0; c < d; ++c) {
            m_silenceMean[c] =
                static_cast<float>((double(m_silenceMean[c]) * m_silenceFrames + silentSum[c])
                                   / double(m_silenceFrames + silent));
        }
        m_silenceFrames += silent;
        if (trace)
            trace->silenceUpdated = true;
    }

    m_cache.insert(m_cache.end(), popped.begin(), popped.end());
    m_cacheRows += pop;
    // Before the first compression the cache has no stored predictions; afterwards they travel
    // with their rows and are not refreshed from the network.
    if (m_cachePredictionsSet) {
        m_cachePredictions.insert(m_cachePredictions.end(), poppedPredictions.begin(),
                                  poppedPredictions.end());
    }
    if (m_cacheRows > m_settings.cacheLength) {
        if (!m_cachePredictionsSet) {
            // The cache's first compression judges its rows by this step's predictions.
            m_cachePredictions = rowsOf(p, 0, s, k);
            m_cachePredictions.insert(m_cachePredictions.end(), poppedPredictions.begin(),
                                      poppedPredictions.end());
            m_cachePredictionsSet = true;
        }
        auto compressed = compressSpeakerCache(m_compression, m_cache, m_cachePredictions,
                                               m_cacheRows, m_dim, m_silenceMean);
        m_cache = std::move(compressed.embeddings);
        m_cachePredictions = std::move(compressed.predictions);
        // Compression returns exactly cacheLength rows, padded with silence where needed.
        m_cacheRows = m_settings.cacheLength;
        if (trace)
            trace->selected = std::move(compressed.selected);
    }
    return emitted;
}

} // namespace quenrow::speech
