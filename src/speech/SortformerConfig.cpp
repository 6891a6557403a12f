#include "speech/SortformerConfig.h"

#include "speech/ConfigTree.h"

#include <cmath>

namespace quenrow::speech {

namespace {

constexpr std::size_t MaxConfigBytes = 16u << 20;

struct Invalid
{
    SpeechErrorCode code;
    std::string what;
};

template<typename T>
T required(const ConfigTree &tree, const std::string &path)
{
    const auto value = tree.get<T>(path);
    if (!value)
        throw Invalid {SpeechErrorCode::ConfigInvalid, path + " is missing"};
    return *value;
}

void expect(bool condition, const std::string &what)
{
    if (!condition)
        throw Invalid {SpeechErrorCode::UnsupportedModel, what};
}

void parseEncoder(const ConfigTree &tree, ModelConfig &config)
{
    const auto sampleRate = tree.get<double>("preprocessor.sample_rate", 16000.0);
    expect(sampleRate == 16000.0, "sample rate other than 16000");
    const auto windowSize = tree.get<double>("preprocessor.window_size", 0.02);
    const auto windowStride = tree.get<double>("preprocessor.window_stride", 0.01);
    config.windowLength = static_cast<int>(std::lround(windowSize * sampleRate));
    config.hopLength = static_cast<int>(std::lround(windowStride * sampleRate));
    expect(config.windowLength == 400 && config.hopLength == 160,
           "window other than 25 ms every 10 ms");
    config.fftLength = tree.get<int>("preprocessor.n_fft", 512);
    expect(config.fftLength == 512, "n_fft other than 512");
    config.features = tree.get<int>("preprocessor.features", 64);
    expect(config.features == 128, "feature count other than 128");
    expect(tree.get<std::string>("preprocessor.window", "hann") == "hann",
           "window other than hann");
    expect(tree.get<std::string>("preprocessor.normalize", "NA") == "NA",
           "feature normalisation in a streaming model");
    expect(tree.get<bool>("preprocessor.log", true), "linear (not log) features");
    expect(tree.get<int>("preprocessor.frame_splicing", 1) == 1, "frame splicing");
    expect(tree.get<double>("preprocessor.mag_power", 2.0) == 2.0, "magnitude power other than 2");
    expect(tree.get<std::string>("preprocessor.log_zero_guard_type", "add") == "add",
           "log guard other than add");
    expect(tree.get<std::string>("preprocessor.mel_norm", "slaney") == "slaney",
           "mel normalisation other than slaney");
    expect(!tree.get<bool>("preprocessor.exact_pad", false), "exact_pad");
    config.preemphasis = tree.get<float>("preprocessor.preemph", 0.97f);

    config.layers = required<int>(tree, "encoder.n_layers");
    config.modelDim = required<int>(tree, "encoder.d_model");
    config.heads = required<int>(tree, "encoder.n_heads");
    config.feedForwardDim = config.modelDim * required<int>(tree, "encoder.ff_expansion_factor");
    config.subsamplingChannels = required<int>(tree, "encoder.subsampling_conv_channels");
    config.convKernel = tree.get<int>("encoder.conv_kernel_size", 31);
    expect(required<int>(tree, "encoder.feat_in") == config.features, "feat_in differs");
    expect(tree.get<std::string>("encoder.subsampling", "striding") == "dw_striding",
           "subsampling other than dw_striding");
    expect(tree.get<int>("encoder.subsampling_factor", 4) == 8, "subsampling factor other than 8");
    expect(!tree.get<bool>("encoder.causal_downsampling", false), "causal downsampling");
    expect(tree.get<std::string>("encoder.self_attention_model", "rel_pos") == "rel_pos",
           "attention other than rel_pos");
    if (const auto context = tree.find("encoder.att_context_size")) {
        expect(context->IsSequence() && context->size() == 2 && (*context)[0].as<int>() == -1
                   && (*context)[1].as<int>() == -1,
               "limited attention context");
    }
    expect(tree.get<bool>("encoder.xscaling", true), "encoder without xscaling");
    expect(tree.get<bool>("encoder.untie_biases", true), "tied position biases");
    expect(tree.get<bool>("encoder.use_bias", true), "encoder without biases");
    expect(tree.get<std::string>("encoder.conv_norm_type", "batch_norm") == "batch_norm",
           "convolution norm other than batch_norm");
    expect(tree.get<int>("encoder.feat_out", -1) == -1, "encoder output projection");
    expect(!tree.find("encoder.reduction"), "encoder reduction");
    expect(config.layers > 0 && config.layers <= 256 && config.heads > 0
               && config.modelDim % config.heads == 0 && config.modelDim % 2 == 0
               && config.modelDim <= 8192 && config.feedForwardDim > 0
               && config.feedForwardDim <= 65536 && config.subsamplingChannels > 0
               && config.subsamplingChannels <= 4096 && config.convKernel % 2 == 1
               && config.convKernel > 0 && config.convKernel <= 255,
           "implausible encoder dimensions");
}

void parseInto(const ConfigTree &tree, SortformerConfig &config)
{
    parseEncoder(tree, config.encoder);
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
    expect(config.transformerLayers > 0 && config.transformerLayers <= 256
               && config.transformerHeads > 0 && config.transformerDim > 0
               && config.transformerDim <= 8192
               && config.transformerDim % config.transformerHeads == 0
               && config.transformerInner > 0 && config.transformerInner <= 65536,
           "implausible transformer dimensions");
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
    const auto reason = s.invalidReason(config.speakers);
    expect(reason.empty(), "streaming settings: " + reason);
}

} // namespace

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
    if (cacheLength > Limit || cacheLength / speakers - silenceFramesPerSpeaker < 1)
        return "speaker cache too short for its speakers and silence frames";
    return {};
}

StreamingSettings StreamingSettings::veryHighLatency()
{
    return {"very-high-latency", 340, 1, 40, 40, 300, 188, 3};
}

StreamingSettings StreamingSettings::highLatency()
{
    return {"high-latency", 124, 1, 1, 124, 124, 188, 3};
}

StreamingSettings StreamingSettings::lowLatency()
{
    return {"low-latency", 6, 1, 7, 188, 144, 188, 3};
}

StreamingSettings StreamingSettings::ultraLowLatency()
{
    return {"ultra-low-latency", 3, 1, 1, 188, 144, 188, 3};
}

StreamingSettings StreamingSettings::live()
{
    return {"live", 24, 1, 7, 96, 96, 188, 3};
}

std::vector<StreamingSettings> StreamingSettings::presets()
{
    return {live(), veryHighLatency(), highLatency(), lowLatency(), ultraLowLatency()};
}

SpeechResult<SortformerConfig> SortformerConfig::parse(const std::string &yaml)
{
    SortformerConfig config;
    if (yaml.size() > MaxConfigBytes)
        return speechFailure(SpeechErrorCode::ConfigInvalid, "model_config.yaml is too large");
    try {
        ConfigTree tree(YAML::Load(yaml));
        parseInto(tree, config);
    } catch (const Invalid &invalid) {
        return speechFailure(invalid.code, invalid.what);
    } catch (const YAML::Exception &error) {
        return speechFailure(SpeechErrorCode::ConfigInvalid,
                             std::string("model_config.yaml: ") + error.what());
    }
    return config;
}

} // namespace quenrow::speech
