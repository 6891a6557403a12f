#include "speech/ParakeetWeights.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quenrow::speech {

namespace {

constexpr float BatchNormEpsilon = 1e-5f;

int strided(int length)
{
    return (length - 1) / 2 + 1;
}

// [channels, taps] to [taps, channels], so that inner loops run over channels. Empty
// when the weights are (after an earlier error).
std::vector<float> tapsMajor(const std::vector<float> &weights, int channels, int taps)
{
    if (weights.size() != static_cast<std::size_t>(channels) * taps)
        return {};
    std::vector<float> result(weights.size());
    for (int c = 0; c < channels; ++c) {
        for (int k = 0; k < taps; ++k)
            result[k * channels + c] = weights[c * taps + k];
    }
    return result;
}

} // namespace

ParakeetWeights::ParakeetWeights(NemoArchive archive)
    : m_store(std::move(archive))
{ }

SpeechResult<std::unique_ptr<ParakeetWeights>> ParakeetWeights::load(NemoArchive archive,
                                                                     const ModelConfig &config)
{
    std::unique_ptr<ParakeetWeights> weights(new ParakeetWeights(std::move(archive)));
    auto loaded = weights->loadAll(config);
    if (!loaded)
        return Failure {loaded.error()};
    return weights;
}

std::unique_ptr<ParakeetWeights> ParakeetWeights::synthetic(const ModelConfig &config,
                                                            std::uint64_t seed)
{
    std::unique_ptr<ParakeetWeights> weights(new ParakeetWeights(NemoArchive {}));
    auto &store = weights->m_store;
    std::uint64_t state = seed * 0x9e3779b97f4a7c15ull + 1;
    // Uniform values in [centre - spread, centre + spread] from a xorshift generator.
    auto random = [&](std::size_t count, float spread, float centre = 0.0f) {
        std::vector<float> values(count);
        for (auto &value : values) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            value = centre + spread * (static_cast<float>(state >> 40) / 8388608.0f - 1.0f);
        }
        return store.keep(std::move(values));
    };
    auto linear = [&](std::size_t out, std::size_t in) {
        return random(out * in, std::sqrt(3.0f / static_cast<float>(in)));
    };
    const std::size_t d = config.modelDim, c = config.subsamplingChannels;
    const std::size_t ff = config.feedForwardDim, kernel = config.convKernel;
    const std::size_t f = strided(strided(strided(config.features)));
    const std::size_t bins = config.fftLength / 2 + 1;
    std::vector<float> window(config.windowLength);
    for (std::size_t n = 0; n < window.size(); ++n)
        window[n] = 0.5f - 0.5f * std::cos(6.283185307f * n / (window.size() - 1));
    weights->window = store.keep(std::move(window));
    weights->filterbank = random(config.features * bins, 0.005f, 0.005f);
    auto &sub = weights->subsampling;
    sub.conv0 = random(9 * c, 0.3f);
    sub.conv0Bias = random(c, 0.1f);
    for (int stage = 0; stage < 2; ++stage) {
        sub.depthwise[stage] = random(9 * c, 0.3f);
        sub.depthwiseBias[stage] = random(c, 0.1f);
        sub.pointwise[stage] = linear(c, c);
        sub.pointwiseBias[stage] = random(c, 0.1f);
    }
    sub.out = linear(d, c * f);
    sub.outBias = random(d, 0.1f);
    for (int i = 0; i < config.layers; ++i) {
        ConformerLayerWeights layer;
        for (auto *norm : {&layer.normFeedForward1, &layer.normSelfAttention, &layer.normConv,
                           &layer.normFeedForward2, &layer.normOut})
            *norm = {random(d, 0.1f, 1.0f), random(d, 0.1f)};
        for (auto *block : {layer.feedForward1, layer.feedForward2}) {
            block[0] = linear(ff, d);
            block[1] = linear(d, ff);
        }
        layer.query = linear(d, d);
        layer.key = linear(d, d);
        layer.value = linear(d, d);
        layer.output = linear(d, d);
        layer.position = linear(d, d);
        layer.positionBiasU = random(d, 0.1f);
        layer.positionBiasV = random(d, 0.1f);
        layer.pointwise1 = linear(2 * d, d);
        layer.depthwise = random(kernel * d, 0.3f);
        layer.depthwiseBias = random(d, 0.1f);
        layer.pointwise2 = linear(d, d);
        weights->layers.push_back(layer);
    }
    const std::size_t h = config.predHidden, j = config.jointHidden;
    auto &dec = weights->decoder;
    std::vector<float> embedding(static_cast<std::size_t>(config.vocabSize + 1) * h);
    std::copy_n(random(config.vocabSize * h, 1.0f), config.vocabSize * h, embedding.begin());
    dec.embedding = store.keep(std::move(embedding));
    for (int layer = 0; layer < config.predLayers; ++layer)
        dec.lstm.push_back({linear(4 * h, h), linear(4 * h, h), random(4 * h, 0.1f)});
    dec.jointPred = linear(j, h);
    dec.jointPredBias = random(j, 0.1f);
    dec.jointEnc = linear(j, d);
    dec.jointEncBias = random(j, 0.1f);
    dec.jointOut = linear(config.jointOutputs(), j);
    dec.jointOutBias = random(config.jointOutputs(), 0.1f);
    return weights;
}

SpeechResult<void> ParakeetWeights::loadAll(const ModelConfig &config)
{
    std::optional<SpeechError> error;
    auto get = [&](const std::string &name,
                   std::initializer_list<std::int64_t> shape) -> const float * {
        if (error)
            return nullptr;
        auto result = m_store.get(name, shape);
        if (!result) {
            error = result.error();
            return nullptr;
        }
        return result.value();
    };
    auto copy = [&](const std::string &name,
                    std::initializer_list<std::int64_t> shape) -> std::vector<float> {
        if (error)
            return {};
        auto result = m_store.copy(name, shape);
        if (!result) {
            error = result.error();
            return {};
        }
        return std::move(result).value();
    };
    auto stop = [&]() -> SpeechResult<void> {
        if (error)
            return Failure {*error};
        return Success {};
    };

    const std::int64_t d = config.modelDim;
    const std::int64_t c = config.subsamplingChannels;
    const std::int64_t bins = config.fftLength / 2 + 1;
    window = get("preprocessor.featurizer.window", {config.windowLength});
    filterbank = get("preprocessor.featurizer.fb", {1, config.features, bins});

    const std::string pre = "encoder.pre_encode.";
    subsampling.conv0 = m_store.keep(tapsMajor(copy(pre + "conv.0.weight", {c, 1, 3, 3}), c, 9));
    subsampling.conv0Bias = get(pre + "conv.0.bias", {c});
    for (int stage = 0; stage < 2; ++stage) {
        const auto depthwise = pre + "conv." + std::to_string(2 + 3 * stage);
        const auto pointwise = pre + "conv." + std::to_string(3 + 3 * stage);
        subsampling.depthwise[stage] =
            m_store.keep(tapsMajor(copy(depthwise + ".weight", {c, 1, 3, 3}), c, 9));
        subsampling.depthwiseBias[stage] = get(depthwise + ".bias", {c});
        subsampling.pointwise[stage] = get(pointwise + ".weight", {c, c, 1, 1});
        subsampling.pointwiseBias[stage] = get(pointwise + ".bias", {c});
    }
    const std::int64_t f = strided(strided(strided(config.features)));
    const auto out = copy(pre + "out.weight", {d, c * f});
    if (auto stopped = stop(); !stopped)
        return stopped;
    // The checkpoint flattens channel-major (c·F + f); the engine keeps frequency-major rows.
    std::vector<float> reordered(out.size());
    for (std::int64_t row = 0; row < d; ++row) {
        for (std::int64_t ch = 0; ch < c; ++ch) {
            for (std::int64_t fr = 0; fr < f; ++fr)
                reordered[row * c * f + fr * c + ch] = out[row * c * f + ch * f + fr];
        }
    }
    subsampling.out = m_store.keep(std::move(reordered));
    subsampling.outBias = get(pre + "out.bias", {d});

    const std::int64_t ff = config.feedForwardDim;
    const std::int64_t heads = config.heads;
    const std::int64_t kernel = config.convKernel;
    for (int i = 0; i < config.layers && !error; ++i) {
        const auto p = "encoder.layers." + std::to_string(i) + ".";
        ConformerLayerWeights layer;
        auto norm = [&](const std::string &name) {
            return LayerNormWeights {get(p + name + ".weight", {d}), get(p + name + ".bias", {d})};
        };
        layer.normFeedForward1 = norm("norm_feed_forward1");
        layer.normSelfAttention = norm("norm_self_att");
        layer.normConv = norm("norm_conv");
        layer.normFeedForward2 = norm("norm_feed_forward2");
        layer.normOut = norm("norm_out");
        layer.feedForward1[0] = get(p + "feed_forward1.linear1.weight", {ff, d});
        layer.feedForward1[1] = get(p + "feed_forward1.linear2.weight", {d, ff});
        layer.feedForward2[0] = get(p + "feed_forward2.linear1.weight", {ff, d});
        layer.feedForward2[1] = get(p + "feed_forward2.linear2.weight", {d, ff});
        layer.query = get(p + "self_attn.linear_q.weight", {d, d});
        layer.key = get(p + "self_attn.linear_k.weight", {d, d});
        layer.value = get(p + "self_attn.linear_v.weight", {d, d});
        layer.output = get(p + "self_attn.linear_out.weight", {d, d});
        layer.position = get(p + "self_attn.linear_pos.weight", {d, d});
        layer.positionBiasU = get(p + "self_attn.pos_bias_u", {heads, d / heads});
        layer.positionBiasV = get(p + "self_attn.pos_bias_v", {heads, d / heads});
        layer.pointwise1 = get(p + "conv.pointwise_conv1.weight", {2 * d, d, 1});
        layer.pointwise2 = get(p + "conv.pointwise_conv2.weight", {d, d, 1});

        // Batch norm with running statistics is an affine map: fold it into the
        // depthwise convolution, which then gains a bias.
        auto depthwise = copy(p + "conv.depthwise_conv.weight", {d, 1, kernel});
        const auto gamma = copy(p + "conv.batch_norm.weight", {d});
        const auto beta = copy(p + "conv.batch_norm.bias", {d});
        const auto mean = copy(p + "conv.batch_norm.running_mean", {d});
        const auto variance = copy(p + "conv.batch_norm.running_var", {d});
        if (error)
            break;
        std::vector<float> bias(d);
        for (std::int64_t ch = 0; ch < d; ++ch) {
            if (!(variance[ch] + BatchNormEpsilon > 0.0f) || !std::isfinite(variance[ch]))
                return speechFailure(SpeechErrorCode::WeightsMalformed,
                                     p + "conv.batch_norm.running_var is not positive");
            const float scale = gamma[ch] / std::sqrt(variance[ch] + BatchNormEpsilon);
            for (std::int64_t k = 0; k < kernel; ++k)
                depthwise[ch * kernel + k] *= scale;
            bias[ch] = beta[ch] - mean[ch] * scale;
        }
        layer.depthwise =
            m_store.keep(tapsMajor(depthwise, static_cast<int>(d), static_cast<int>(kernel)));
        layer.depthwiseBias = m_store.keep(std::move(bias));
        layers.push_back(layer);
    }

    const std::int64_t vocab = config.vocabSize;
    const std::int64_t h = config.predHidden;
    const std::int64_t j = config.jointHidden;
    decoder.embedding = get("decoder.prediction.embed.weight", {vocab + 1, h});
    for (int layer = 0; layer < config.predLayers && !error; ++layer) {
        const auto p = "decoder.prediction.dec_rnn.lstm.";
        const auto suffix = "_l" + std::to_string(layer);
        LstmLayerWeights lstm;
        lstm.inputWeights = get(p + ("weight_ih" + suffix), {4 * h, h});
        lstm.hiddenWeights = get(p + ("weight_hh" + suffix), {4 * h, h});
        auto bias = copy(p + ("bias_ih" + suffix), {4 * h});
        const auto hiddenBias = copy(p + ("bias_hh" + suffix), {4 * h});
        if (error)
            break;
        for (std::size_t k = 0; k < bias.size(); ++k)
            bias[k] += hiddenBias[k];
        lstm.bias = m_store.keep(std::move(bias));
        decoder.lstm.push_back(lstm);
    }
    decoder.jointPred = get("joint.pred.weight", {j, h});
    decoder.jointPredBias = get("joint.pred.bias", {j});
    decoder.jointEnc = get("joint.enc.weight", {j, d});
    decoder.jointEncBias = get("joint.enc.bias", {j});
    decoder.jointOut = get("joint.joint_net.2.weight", {config.jointOutputs(), j});
    decoder.jointOutBias = get("joint.joint_net.2.bias", {config.jointOutputs()});
    return stop();
}

} // namespace quenrow::speech
