#include "speech/TdtDecoder.h"

#include "speech/Kernels.h"

#include <algorithm>
#include <cmath>

namespace quenrow::speech {

namespace {

constexpr double TsallisAlpha = 0.33;
constexpr int JointLookahead = 8;
constexpr std::size_t LstmUnitBlock = 16; // LSTM units per work item
constexpr int MaxCachedTokens = 2048; // 4·640 floats each: at most 20 MB per decode

int argmax(const float *values, int count)
{
    return static_cast<int>(std::max_element(values, values + count) - values);
}

} // namespace

TdtDecoder::TdtDecoder(const ModelConfig &config, const DecoderWeights &weights)
    : m_config(config)
    , m_weights(weights)
{ }

float TdtDecoder::confidence(std::span<const float> tokenLogits)
{
    // Called for every emitted token on all 8193 logits: the sums run vectorised, in
    // double, with float exponentials (relative error about 1e-7 each).
    const float top = kernels::maxValue(tokenLogits.data(), tokenLogits.size());
    const double sum = kernels::sumExp(tokenLogits.data(), tokenLogits.size(), top, 1.0f);
    const double logSum = std::log(sum) + top;
    const double tsallis =
        kernels::sumExp(tokenLogits.data(), tokenLogits.size(), static_cast<float>(logSum),
                        static_cast<float>(TsallisAlpha));
    const double v = static_cast<double>(tokenLogits.size());
    const double floor = std::exp((1.0 - std::pow(v, 1.0 - TsallisAlpha)) / (1.0 - TsallisAlpha));
    const double value = (std::exp((1.0 - tsallis) / (1.0 - TsallisAlpha)) - floor) / (1.0 - floor);
    return static_cast<float>(std::clamp(value, 0.0, 1.0));
}

void TdtDecoder::predict(int token, State &state, std::vector<float> &pred, ThreadPool &pool) const
{
    const int h = m_config.predHidden;
    const std::size_t units = static_cast<std::size_t>(h);
    state.previous.resize(units);
    state.gates.resize(4 * units);
    float *gates = state.gates.data();
    const float *input = m_weights.embedding + static_cast<std::size_t>(token) * units;
    // The first layer's input side depends on the token alone: keep it per token, so that a
    // token seen before skips a pass over those weights (a sixth of a step's reads).
    auto &known = state.inputGates[static_cast<std::size_t>(token)];
    const bool reuse = !known.empty();
    const bool store = !reuse && state.cachedTokens < MaxCachedTokens;
    if (store) {
        known.resize(4 * units);
        ++state.cachedTokens;
    }
    for (std::size_t layer = 0; layer < m_weights.lstm.size(); ++layer) {
        const auto &w = m_weights.lstm[layer];
        float *hidden = state.hidden.data() + layer * units;
        float *cell = state.cell.data() + layer * units;
        std::copy(hidden, hidden + h, state.previous.begin());
        const float *previous = state.previous.data();
        // One pass per layer: each thread takes a range of units, computes their four
        // gates (rows u, h+u, 2h+u, 3h+u) and updates them, so the layer costs a single
        // hand-off to the pool.
        const std::size_t blocks = (units + LstmUnitBlock - 1) / LstmUnitBlock;
        pool.parallelFor(blocks, [&](std::size_t begin, std::size_t end) {
            const int u0 = static_cast<int>(begin * LstmUnitBlock);
            const int u1 = static_cast<int>(std::min(units, end * LstmUnitBlock));
            const int n = u1 - u0;
            for (int gate = 0; gate < 4; ++gate) {
                const std::size_t row = static_cast<std::size_t>(gate) * h + u0;
                float *out = gates + row;
                if (layer == 0 && reuse) {
                    std::copy(known.begin() + row, known.begin() + row + n, out);
                } else {
                    std::copy(w.bias + row, w.bias + row + n, out);
                    kernels::matrixVector(n, h, w.inputWeights + row * h, h, input, 1.0f, out);
                    if (layer == 0 && store)
                        std::copy(out, out + n, known.begin() + row);
                }
                kernels::matrixVector(n, h, w.hiddenWeights + row * h, h, previous, 1.0f, out);
            }
            for (int i = u0; i < u1; ++i) {
                const float inputGate = kernels::sigmoid(gates[i]);
                const float forgetGate = kernels::sigmoid(gates[h + i]);
                const float candidate = std::tanh(gates[2 * h + i]);
                const float outputGate = kernels::sigmoid(gates[3 * h + i]);
                cell[i] = forgetGate * cell[i] + inputGate * candidate;
                hidden[i] = outputGate * std::tanh(cell[i]);
            }
        });
        input = hidden;
    }
    kernels::linear(pool, 1, m_config.jointHidden, h, input, h, m_weights.jointPred,
                    m_weights.jointPredBias, pred.data(), m_config.jointHidden);
}

SpeechResult<std::vector<DecodedToken>> TdtDecoder::decode(std::span<const float> encoded,
                                                           int frames, ThreadPool &pool,
                                                           std::stop_token stop, Trace *trace) const
{
    const int d = m_config.modelDim;
    const int j = m_config.jointHidden;
    const int outputs = m_config.jointOutputs();
    const int blank = m_config.blank();
    const auto &durations = m_config.durations;

    // The encoder side of the joint, for all frames at once.
    std::vector<float> projected(static_cast<std::size_t>(frames) * j);
    kernels::linear(pool, frames, j, d, encoded.data(), d, m_weights.jointEnc,
                    m_weights.jointEncBias, projected.data(), j);

    State state;
    state.hidden.assign(m_weights.lstm.size() * m_config.predHidden, 0.0f);
    state.cell = state.hidden;
    state.inputGates.resize(static_cast<std::size_t>(blank) + 1);
    std::vector<float> pred(j), hidden(static_cast<std::size_t>(JointLookahead) * j);
    std::vector<float> batch(static_cast<std::size_t>(JointLookahead) * outputs);
    predict(blank, state, pred, pool); // start of sequence: the blank (zero) embedding

    std::vector<DecodedToken> tokens;
    int t = 0;
    int symbolsHere = 0;
    std::size_t steps = 0;
    // While blanks are skipped the prediction stays the same, so the joint is evaluated
    // for several frames ahead at once: one pass over its output weights (memory-bound)
    // serves them all, and rows left unused after a token cost only arithmetic.
    int batchStart = 0;
    int batchCount = 0;
    while (t < frames) {
        if (++steps % 64 == 0 && stop.stop_requested())
            return speechFailure(SpeechErrorCode::Cancelled, {});
        if (t < batchStart || t >= batchStart + batchCount) {
            batchStart = t;
            batchCount = std::min(JointLookahead, frames - t);
            for (int r = 0; r < batchCount; ++r) {
                const float *f = projected.data() + static_cast<std::size_t>(t + r) * j;
                float *row = hidden.data() + static_cast<std::size_t>(r) * j;
                for (int i = 0; i < j; ++i)
                    row[i] = std::max(f[i] + pred[i], 0.0f);
            }
            kernels::linear(pool, batchCount, outputs, j, hidden.data(), j, m_weights.jointOut,
                            m_weights.jointOutBias, batch.data(), outputs);
        }
        const std::span<const float> logits(
            batch.data() + static_cast<std::size_t>(t - batchStart) * outputs, outputs);
        if (trace) {
            trace->frames.push_back(t);
            trace->logits.insert(trace->logits.end(), logits.begin(), logits.end());
        }
        const int token = argmax(logits.data(), blank + 1);
        const int duration =
            durations[argmax(logits.data() + blank + 1, static_cast<int>(durations.size()))];
        if (token == blank) {
            t += std::max(duration, 1);
            symbolsHere = 0;
            continue;
        }
        tokens.push_back({token, t, duration, logits[token], confidence(logits.first(blank + 1))});
        ++symbolsHere;
        if (duration > 0) {
            t += duration;
            symbolsHere = 0;
        } else if (symbolsHere >= m_config.maxSymbols) {
            // Too many symbols on one frame: move on, whatever the duration head says.
            t += 1;
            symbolsHere = 0;
        }
        predict(token, state, pred, pool);
        batchCount = 0; // the prediction changed
    }
    return tokens;
}

} // namespace quenrow::speech
