/*
 * Fills the weights of the encoder, the projection, the transformer and the speaker head, either
 * from an archive or with random values. load wraps the archive in the object's own store and lets
 * loadAll look up each tensor by name and expected shape. synthetic builds the same set of tensors
 * without a checkpoint. Both take their dimensions from the configuration, so a tensor added to
 * one path needs its counterpart in the other.
 */
#include "speech/SortformerWeights.h"

namespace quenrow::speech {

SortformerWeights::SortformerWeights(NemoArchive archive)
    : m_store(std::move(archive))
{ }

SpeechResult<std::unique_ptr<SortformerWeights>>
SortformerWeights::load(NemoArchive archive, const SortformerConfig &config)
{
    // The object is created before anything is read because loadAll reads from its m_store. If
    // loading fails, the unique_ptr discards the partly filled object and only the error gets out.
    std::unique_ptr<SortformerWeights> weights(new SortformerWeights(std::move(archive)));
    auto loaded = weights->loadAll(config);
    if (!loaded)
        return Failure {loaded.error()};
    return weights;
}

std::unique_ptr<SortformerWeights> SortformerWeights::synthetic(const SortformerConfig &config,
                                                                std::uint64_t seed)
{
    // An empty archive stands in for the file, since the tensors come from the random generator
    // working on this object's store.
    std::unique_ptr<SortformerWeights> weights(new SortformerWeights(NemoArchive {}));
    RandomWeights random(weights->m_store, seed);
    // The cast assigns only the EncoderWeights base, leaving the store and the members of this
    // class untouched.
    static_cast<EncoderWeights &>(*weights) = randomEncoderWeights(random, config.encoder, true);
    // Output width comes first, as in the shapes loadAll asks for: the projection from d to h is
    // linear(h, d).
    auto linear = [&](std::size_t out, std::size_t in) { return random.linear(out, in); };
    const std::size_t d = config.encoder.modelDim;
    const std::size_t h = config.transformerDim, inner = config.transformerInner;
    weights->projection = linear(h, d);
    weights->projectionBias = random.uniform(h, 0.1f);
    for (int j = 0; j < config.transformerLayers; ++j) {
        TransformerLayerWeights layer;
        layer.query = linear(h, h);
        layer.queryBias = random.uniform(h, 0.1f);
        layer.key = linear(h, h);
        layer.keyBias = random.uniform(h, 0.1f);
        layer.value = linear(h, h);
        layer.valueBias = random.uniform(h, 0.1f);
        layer.output = linear(h, h);
        layer.outputBias = random.uniform(h, 0.1f);
        layer.norm1 = {random.uniform(h, 0.1f, 1.0f), random.uniform(h, 0.1f)};
        layer.norm2 = {random.uniform(h, 0.1f, 1.0f), random.uniform(h, 0.1f)};
        layer.dense1 = linear(inner, h);
        layer.dense1Bias = random.uniform(inner, 0.1f);
        layer.dense2 = linear(h, inner);
        layer.dense2Bias = random.uniform(h, 0.1f);
        weights->transformer.push_back(layer);
    }
    weights->hidden = linear(h, h);
    weights->hiddenBias = random.uniform(h, 0.1f);
    weights->speakers = linear(config.speakers, h);
    weights->speakersBias = random.uniform(config.speakers, 0.1f);
    return weights;
}

// Encoder weights have their own loader and return early on error. The remaining tensors share one
// WeightReader, so single reads go unchecked here and the outcome is taken once, from
// read.result() at the end.
SpeechResult<void> SortformerWeights::loadAll(const SortformerConfig &config)
{
    auto encoder = loadEncoderWeights(m_store, config.encoder, true);
    if (!encoder)
        return Failure {encoder.error()};
    static_cast<EncoderWeights &>(*this) = std::move(encoder).value();

    WeightReader read(m_store);
    const std::int64_t d = config.encoder.modelDim;
    const std::int64_t h = config.transformerDim;
    const std::int64_t inner = config.transformerInner;
    const std::int64_t speakerCount = config.speakers;
    projection = read.get("sortformer_modules.encoder_proj.weight", {h, d});
    projectionBias = read.get("sortformer_modules.encoder_proj.bias", {h});
    // Ends at the first layer with a failed read instead of trying all the remaining ones. The
    // reads after the loop still run, and the failure is reported by the final result.
    for (int j = 0; j < config.transformerLayers && !read.failed(); ++j) {
        // Layer 0's query matrix, for example, is looked up as
        // transformer_encoder.layers.0.first_sub_layer.query_net.weight. The attention tensors use
        // prefix a, while the norms and the feed-forward part use p.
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
        // The feed-forward pair widens from h to inner and comes back, so the two shapes mirror
        // each other. Swapping them would go unnoticed by a shape check only if h and inner were
        // equal.
        layer.dense1 = read.get(p + "second_sub_layer.dense_in.weight", {inner, h});
        layer.dense1Bias = read.get(p + "second_sub_layer.dense_in.bias", {inner});
        layer.dense2 = read.get(p + "second_sub_layer.dense_out.weight", {h, inner});
        layer.dense2Bias = read.get(p + "second_sub_layer.dense_out.bias", {h});
        transformer.push_back(layer);
    }
    hidden = read.get("sortformer_modules.first_hidden_to_hidden.weight", {h, h});
    hiddenBias = read.get("sortformer_modules.first_hidden_to_hidden.bias", {h});
    // Here speakers is the weight member, which is why the count from the configuration goes by
    // speakerCount.
    speakers = read.get("sortformer_modules.single_hidden_to_spks.weight", {speakerCount, h});
    speakersBias = read.get("sortformer_modules.single_hidden_to_spks.bias", {speakerCount});
    return read.result();
}

} // namespace quenrow::speech
