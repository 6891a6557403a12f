#include "speech/SortformerWeights.h"

#include <cmath>

namespace quenrow::speech {

namespace {

int strided(int length)
{
    return (length - 1) / 2 + 1;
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
    auto encoder = loadEncoderWeights(m_store, config.encoder, true);
    if (!encoder)
        return Failure {encoder.error()};
    window = encoder.value().window;
    filterbank = encoder.value().filterbank;
    subsampling = encoder.value().subsampling;
    layers = std::move(encoder.value().layers);

    WeightReader read(m_store);
    const std::int64_t d = config.encoder.modelDim;
    const std::int64_t h = config.transformerDim;
    const std::int64_t inner = config.transformerInner;
    const std::int64_t speakerCount = config.speakers;
    projection = read.get("sortformer_modules.encoder_proj.weight", {h, d});
    projectionBias = read.get("sortformer_modules.encoder_proj.bias", {h});
    for (int j = 0; j < config.transformerLayers && !read.failed(); ++j) {
        const auto p = "transformer_encoder.layers." + std::to_string(j) + ".";
        const auto a = p + "first_sub_layer.";
        TransformerLayerWeights layer;
        layer.query = read.get(a + "query_net.weight", {h, h});
        layer.queryBias = read.get(a + "query_net.bias", {h});
        layer.key = read.get(a + "key_net.weight", {h, h});
        layer.keyBias = read.get(a + "key_net.bias", {h});
        layer.value = read.get(a + "value_net.weight", {h, h});
        layer.valueBias = read.get(a + "value_net.bias", {h});
        layer.output = read.get(a + "out_projection.weight", {h, h});
        layer.outputBias = read.get(a + "out_projection.bias", {h});
        layer.norm1 = {read.get(p + "layer_norm_1.weight", {h}),
                       read.get(p + "layer_norm_1.bias", {h})};
        layer.norm2 = {read.get(p + "layer_norm_2.weight", {h}),
                       read.get(p + "layer_norm_2.bias", {h})};
        layer.dense1 = read.get(p + "second_sub_layer.dense_in.weight", {inner, h});
        layer.dense1Bias = read.get(p + "second_sub_layer.dense_in.bias", {inner});
        layer.dense2 = read.get(p + "second_sub_layer.dense_out.weight", {h, inner});
        layer.dense2Bias = read.get(p + "second_sub_layer.dense_out.bias", {h});
        transformer.push_back(layer);
    }
    hidden = read.get("sortformer_modules.first_hidden_to_hidden.weight", {h, h});
    hiddenBias = read.get("sortformer_modules.first_hidden_to_hidden.bias", {h});
    speakers = read.get("sortformer_modules.single_hidden_to_spks.weight", {speakerCount, h});
    speakersBias = read.get("sortformer_modules.single_hidden_to_spks.bias", {speakerCount});
    return read.result();
}

} // namespace quenrow::speech
