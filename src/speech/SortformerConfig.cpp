/*
 * Turns a checkpoint's YAML text into a SortformerConfig and supplies the named streaming presets.
 * SortformerConfig::parse passes parseInto to parseModelConfig as the step that fills the config
 * from the parsed tree. parseInto reads encoder, transformer, speaker-cache and streaming values
 * in that order, checking each group with expect before going on. The streaming values are judged
 * by invalidReason, which works on any StreamingSettings and so does not depend on the YAML.
 */
#include "speech/SortformerConfig.h"

#include "speech/ConfigTree.h"

namespace quenrow::speech {

namespace {

void parseInto(const ConfigTree &tree, SortformerConfig &config)
{
    parseEncoderSections(tree, config.encoder, EncoderKind::diarizer);
    // The key under sortformer_modules wins; the top-level one is only its fallback, and 4 applies
    // when both are absent.
    config.speakers =
        tree.get<int>("sortformer_modules.num_spks", tree.get<int>("max_num_of_spks", 4));
    expect(config.speakers == 4, "speaker count other than 4");

    config.transformerLayers = required<int>(tree, "transformer_encoder.num_layers");
    config.transformerDim = required<int>(tree, "transformer_encoder.hidden_size");
    config.transformerInner = required<int>(tree, "transformer_encoder.inner_size");
    config.transformerHeads = required<int>(tree, "transformer_encoder.num_attention_heads");
    expect(tree.get<std::string>("transformer_encoder.hidden_act", "relu") == "relu",
           "transformer activation other than relu");
    expect(!tree.get<bool>("transformer_encoder.pre_ln", false), "pre-norm transformer");
    // The head count is tested before the modulo, so short-circuiting keeps a zero from reaching
    // the division. The network cuts each row into equal heads: a width of 192 with 8 heads gives
    // 24 columns each, while 190 would leave a remainder and is refused.
    expect(config.transformerLayers > 0 && config.transformerLayers <= 256
               && config.transformerHeads > 0 && config.transformerDim > 0
               && config.transformerDim <= 8192
               && config.transformerDim % config.transformerHeads == 0
               && config.transformerInner > 0 && config.transformerInner <= 65536,
           "implausible transformer dimensions");
    // These two widths are optional duplicates of values already read: when present they must
    // agree, and they are not stored.
    if (const auto fc = tree.get<int>("sortformer_modules.fc_d_model"))
        expect(*fc == config.encoder.modelDim, "fc_d_model differs from the encoder");
    if (const auto tf = tree.get<int>("sortformer_modules.tf_d_model"))
        expect(*tf == config.transformerDim, "tf_d_model differs from the transformer");

    const std::string m = "sortformer_modules.";
    config.predScoreThreshold = tree.get<float>(m + "pred_score_threshold", 0.25f);
    config.scoresBoostLatest = tree.get<float>(m + "scores_boost_latest", 0.05f);
    config.silenceThreshold = tree.get<float>(m + "sil_threshold", 0.2f);
    config.strongBoostRate = tree.get<float>(m + "strong_boost_rate", 0.75f);
    config.weakBoostRate = tree.get<float>(m + "weak_boost_rate", 1.5f);
    config.minPositiveScoresRate = tree.get<float>(m + "min_pos_scores_rate", 0.5f);
    // Written as conditions that must hold, so a NaN fails the comparisons and is refused too.
    expect(config.predScoreThreshold > 0.0f && config.predScoreThreshold < 0.5f,
           "pred_score_threshold out of range");
    expect(config.strongBoostRate >= 0.0f && config.weakBoostRate >= 0.0f
               && config.minPositiveScoresRate >= 0.0f && config.strongBoostRate <= 100.0f
               && config.weakBoostRate <= 100.0f && config.minPositiveScoresRate <= 100.0f,
           "speaker-cache boost rates out of range");
    expect(!tree.get<bool>(m + "async_streaming", false)
               && !tree.get<bool>("async_streaming", false),
           "asynchronous streaming updates");

    auto &s = config.checkpointSettings;
    s.name = "checkpoint";
    s.cacheLength = tree.get<int>(m + "spkcache_len", 188);
    s.fifoLength = tree.get<int>(m + "fifo_len", 0);
    s.chunkLength = tree.get<int>(m + "chunk_len", 188);
    s.cacheUpdatePeriod = tree.get<int>(m + "spkcache_update_period", 188);
    s.leftContext = tree.get<int>(m + "chunk_left_context", 1);
    s.rightContext = tree.get<int>(m + "chunk_right_context", 1);
    s.silenceFramesPerSpeaker = tree.get<int>(m + "spkcache_sil_frames_per_spk", 3);
    // invalidReason divides by the speaker count, which the check near the top has already pinned
    // to 4.
    const auto reason = s.invalidReason(config.speakers);
    expect(reason.empty(), "streaming settings: " + reason);
}

} // namespace

// Tests run in a fixed order and the first failure is returned. The speaker count must not be
// zero, because the last test divides by it.
std::string StreamingSettings::invalidReason(int speakers) const
{
    constexpr int Limit = 100000;
    if (chunkLength < 1 || chunkLength > Limit)
        return "chunk length out of range";
    if (leftContext < 0 || leftContext > Limit || rightContext < 0 || rightContext > Limit)
        return "chunk context out of range";
    if (fifoLength < 0 || fifoLength > Limit)
        return "FIFO length out of range";
    if (cacheUpdatePeriod < 1 || cacheUpdatePeriod > Limit)
        return "cache update period out of range";
    if (silenceFramesPerSpeaker < 0 || silenceFramesPerSpeaker > Limit)
        return "silence frames per speaker out of range";
    // Integer division gives each speaker's share of the cache, which must keep at least one frame
    // beyond its silence frames. With 4 speakers and 3 silence frames, 188 gives 47 - 3 = 44 and
    // passes, 16 gives 4 - 3 = 1 and just passes, and 15 gives 3 - 3 = 0 and fails. Zero and
    // negative lengths fail here as well, so they need no test of their own.
    if (cacheLength > Limit || cacheLength / speakers - silenceFramesPerSpeaker < 1)
        return "speaker cache too short for its speakers and silence frames";
    return {};
}

StreamingSettings StreamingSettings::veryHighLatency()
{
    // The values follow the member order of StreamingSettings: chunk, left context, right context,
    // FIFO, update period, cache, silence frames. Reordering those int members would still compile
    // but change every preset. Latency here is (340 + 40) · 0.08 = 30.4 s.
    return {"very-high-latency", 340, 1, 40, 40, 300, 188, 3};
}

StreamingSettings StreamingSettings::highLatency()
{
    return {"high-latency", 124, 1, 1, 124, 124, 188, 3};
}

StreamingSettings StreamingSettings::lowLatency()
{
    // (6 + 7) · 0.08 = 1.04 s: more than half of the latency is look-ahead.
    return {"low-latency", 6, 1, 7, 188, 144, 188, 3};
}

StreamingSettings StreamingSettings::ultraLowLatency()
{
    return {"ultra-low-latency", 3, 1, 1, 188, 144, 188, 3};
}

StreamingSettings StreamingSettings::live()
{
    // (24 + 7) · 0.08 = 2.48 s.
    return {"live", 24, 1, 7, 96, 96, 188, 3};
}

std::vector<StreamingSettings> StreamingSettings::presets()
{
    return {live(), veryHighLatency(), highLatency(), lowLatency(), ultraLowLatency()};
}

SpeechResult<SortformerConfig> SortformerConfig::parse(const std::string &yaml)
{
    return parseModelConfig<SortformerConfig>(yaml, parseInto);
}

} // namespace quenrow::speech
