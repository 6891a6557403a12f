#include "speech/SortformerWeights.h"

#include <cmath>
#include <optional>

namespace quenrow::speech {

namespace {

constexpr float BatchNormEpsilon = 1e-5f;

int strided(int length)
{
    return (length - 1) / 2 + 1;
}

// [channels, taps] to [taps, channels]; empty when the weights are (after an earlier error).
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

SortformerWeights::SortformerWeights(NemoArchive archive)
    : m_store(std::move(archive))
{ }

SpeechResult<std::unique_ptr<SortformerWeights>>
SortformerWeights::load(NemoArchive archive, const SortformerConfig &config)
{
    std::unique_ptr<SortformerWeights> weights(new SortformerWeights(std::move(archive)));
    auto loaded = weights->loadAll(config);
    if (!loaded)
        return Failure {loaded.error()};
    return weights;
}

std::unique_ptr<SortformerWeights> SortformerWeights::synthetic(const SortformerConfig &config,
                                                                std::uint64_t seed)
{
    std::unique_ptr<SortformerWeights> weights(new SortformerWeights(NemoArchive {}));
    auto &store = weights->m_store;
    std::uint64_t state = seed * 0x9e3779b97f4a7c15ull + 1;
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
    const auto &enc = config.encoder;
    const std::size_t d = enc.modelDim, c = enc.subsamplingChannels;
    const std::size_t ff = enc.feedForwardDim, kernel = enc.convKernel;
    const std::size_t f = strided(strided(strided(enc.features)));
    const std::size_t bins = enc.fftLength / 2 + 1;
    std::vector<float> window(enc.windowLength);
    for (std::size_t n = 0; n < window.size(); ++n)
        window[n] = 0.5f - 0.5f * std::cos(6.283185307f * n / (window.size() - 1));
    weights->window = store.keep(std::move(window));
    weights->filterbank = random(enc.features * bins, 0.005f, 0.005f);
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
    for (int i = 0; i < enc.layers; ++i) {
        ConformerLayerWeights layer;
        for (auto *norm : {&layer.normFeedForward1, &layer.normSelfAttention, &layer.normConv,
                           &layer.normFeedForward2, &layer.normOut})
            *norm = {random(d, 0.1f, 1.0f), random(d, 0.1f)};
        for (int block = 0; block < 2; ++block) {
            auto *weightsOf = block == 0 ? layer.feedForward1 : layer.feedForward2;
            auto *biasesOf = block == 0 ? layer.feedForward1Bias : layer.feedForward2Bias;
            weightsOf[0] = linear(ff, d);
            biasesOf[0] = random(ff, 0.1f);
            weightsOf[1] = linear(d, ff);
            biasesOf[1] = random(d, 0.1f);
        }
        layer.query = linear(d, d);
        layer.queryBias = random(d, 0.1f);
        layer.key = linear(d, d);
        layer.keyBias = random(d, 0.1f);
        layer.value = linear(d, d);
        layer.valueBias = random(d, 0.1f);
        layer.output = linear(d, d);
        layer.outputBias = random(d, 0.1f);
        layer.position = linear(d, d);
        layer.positionBiasU = random(d, 0.1f);
        layer.positionBiasV = random(d, 0.1f);
        layer.pointwise1 = linear(2 * d, d);
        layer.pointwise1Bias = random(2 * d, 0.1f);
        layer.depthwise = random(kernel * d, 0.3f);
        layer.depthwiseBias = random(d, 0.1f);
        layer.pointwise2 = linear(d, d);
        layer.pointwise2Bias = random(d, 0.1f);
        weights->layers.push_back(layer);
    }
    const std::size_t h = config.transformerDim, inner = config.transformerInner;
    weights->projection = linear(h, d);
    weights->projectionBias = random(h, 0.1f);
    for (int j = 0; j < config.transformerLayers; ++j) {
        TransformerLayerWeights layer;
        layer.query = linear(h, h);
        layer.queryBias = random(h, 0.1f);
        layer.key = linear(h, h);
        layer.keyBias = random(h, 0.1f);
        layer.value = linear(h, h);
        layer.valueBias = random(h, 0.1f);
        layer.output = linear(h, h);
        layer.outputBias = random(h, 0.1f);
        layer.norm1 = {random(h, 0.1f, 1.0f), random(h, 0.1f)};
        layer.norm2 = {random(h, 0.1f, 1.0f), random(h, 0.1f)};
        layer.dense1 = linear(inner, h);
        layer.dense1Bias = random(inner, 0.1f);
        layer.dense2 = linear(h, inner);
        layer.dense2Bias = random(h, 0.1f);
        weights->transformer.push_back(layer);
    }
    weights->hidden = linear(h, h);
    weights->hiddenBias = random(h, 0.1f);
    weights->speakers = linear(config.speakers, h);
    weights->speakersBias = random(config.speakers, 0.1f);
    return weights;
}

SpeechResult<void> SortformerWeights::loadAll(const SortformerConfig &config)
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

    const auto &enc = config.encoder;
    const std::int64_t d = enc.modelDim;
    const std::int64_t c = enc.subsamplingChannels;
    const std::int64_t bins = enc.fftLength / 2 + 1;
    window = get("preprocessor.featurizer.window", {enc.windowLength});
    filterbank = get("preprocessor.featurizer.fb", {1, enc.features, bins});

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
    const std::int64_t f = strided(strided(strided(enc.features)));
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

    const std::int64_t ff = enc.feedForwardDim;
    const std::int64_t heads = enc.heads;
    const std::int64_t kernel = enc.convKernel;
    for (int i = 0; i < enc.layers && !error; ++i) {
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
        for (int block = 0; block < 2; ++block) {
            const auto name = p + (block == 0 ? "feed_forward1" : "feed_forward2");
            auto *weightsOf = block == 0 ? layer.feedForward1 : layer.feedForward2;
            auto *biasesOf = block == 0 ? layer.feedForward1Bias : layer.feedForward2Bias;
            weightsOf[0] = get(name + ".linear1.weight", {ff, d});
            biasesOf[0] = get(name + ".linear1.bias", {ff});
            weightsOf[1] = get(name + ".linear2.weight", {d, ff});
            biasesOf[1] = get(name + ".linear2.bias", {d});
        }
        const auto attention = p + "self_attn.";
        layer.query = get(attention + "linear_q.weight", {d, d});
        layer.queryBias = get(attention + "linear_q.bias", {d});
        layer.key = get(attention + "linear_k.weight", {d, d});
        layer.keyBias = get(attention + "linear_k.bias", {d});
        layer.value = get(attention + "linear_v.weight", {d, d});
        layer.valueBias = get(attention + "linear_v.bias", {d});
        layer.output = get(attention + "linear_out.weight", {d, d});
        layer.outputBias = get(attention + "linear_out.bias", {d});
        layer.position = get(attention + "linear_pos.weight", {d, d});
        layer.positionBiasU = get(attention + "pos_bias_u", {heads, d / heads});
        layer.positionBiasV = get(attention + "pos_bias_v", {heads, d / heads});
        layer.pointwise1 = get(p + "conv.pointwise_conv1.weight", {2 * d, d, 1});
        layer.pointwise1Bias = get(p + "conv.pointwise_conv1.bias", {2 * d});
        layer.pointwise2 = get(p + "conv.pointwise_conv2.weight", {d, d, 1});
        layer.pointwise2Bias = get(p + "conv.pointwise_conv2.bias", {d});

        // Batch norm with running statistics is an affine map: fold it, and the
        // convolution's own bias, into the depthwise convolution.
        auto depthwise = copy(p + "conv.depthwise_conv.weight", {d, 1, kernel});
        const auto convBias = copy(p + "conv.depthwise_conv.bias", {d});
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
            bias[ch] = beta[ch] + (convBias[ch] - mean[ch]) * scale;
        }
        layer.depthwise =
            m_store.keep(tapsMajor(depthwise, static_cast<int>(d), static_cast<int>(kernel)));
        layer.depthwiseBias = m_store.keep(std::move(bias));
        layers.push_back(layer);
    }

    const std::int64_t h = config.transformerDim;
    const std::int64_t inner = config.transformerInner;
    const std::int64_t speakerCount = config.speakers;
    projection = get("sortformer_modules.encoder_proj.weight", {h, d});
    projectionBias = get("sortformer_modules.encoder_proj.bias", {h});
    for (int j = 0; j < config.transformerLayers && !error; ++j) {
        const auto p = "transformer_encoder.layers." + std::to_string(j) + ".";
        const auto a = p + "first_sub_layer.";
        TransformerLayerWeights layer;
        layer.query = get(a + "query_net.weight", {h, h});
        layer.queryBias = get(a + "query_net.bias", {h});
        layer.key = get(a + "key_net.weight", {h, h});
        layer.keyBias = get(a + "key_net.bias", {h});
        layer.value = get(a + "value_net.weight", {h, h});
        layer.valueBias = get(a + "value_net.bias", {h});
        layer.output = get(a + "out_projection.weight", {h, h});
        layer.outputBias = get(a + "out_projection.bias", {h});
        layer.norm1 = {get(p + "layer_norm_1.weight", {h}), get(p + "layer_norm_1.bias", {h})};
        layer.norm2 = {get(p + "layer_norm_2.weight", {h}), get(p + "layer_norm_2.bias", {h})};
        layer.dense1 = get(p + "second_sub_layer.dense_in.weight", {inner, h});
        layer.dense1Bias = get(p + "second_sub_layer.dense_in.bias", {inner});
        layer.dense2 = get(p + "second_sub_layer.dense_out.weight", {h, inner});
        layer.dense2Bias = get(p + "second_sub_layer.dense_out.bias", {h});
        transformer.push_back(layer);
    }
    hidden = get("sortformer_modules.first_hidden_to_hidden.weight", {h, h});
    hiddenBias = get("sortformer_modules.first_hidden_to_hidden.bias", {h});
    speakers = get("sortformer_modules.single_hidden_to_spks.weight", {speakerCount, h});
    speakersBias = get("sortformer_modules.single_hidden_to_spks.bias", {speakerCount});
    return stop();
}

} // namespace quenrow::speech
