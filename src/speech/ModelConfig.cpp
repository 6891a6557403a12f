/*
 * Reads a model's YAML settings into a ModelConfig and refuses those the engine cannot run.
 * parseEncoderSections handles the audio front end and the encoder, with a few rules that depend
 * on the encoder kind; parseInto calls it for a recognizer, then reads the decoder, joint,
 * durations and tokenizer name. Some settings are checked but not stored, because just one value
 * is accepted. An optional key that is missing takes the default given beside it, so where that
 * default fails its check the key has to be present.
 */
#include "speech/ModelConfig.h"

#include "speech/ConfigTree.h"

#include <cmath>

namespace quenrow::speech {

void parseEncoderSections(const ConfigTree &tree, ModelConfig &config, EncoderKind kind)
{
    const bool diarizer = kind == EncoderKind::diarizer;
    // Only checked, not stored: ModelConfig::sampleRate keeps its own default, which is the same
    // 16000.
    const auto sampleRate = tree.get<double>("preprocessor.sample_rate", 16000.0);
    expect(sampleRate == 16000.0, "sample rate other than 16000");
    const auto windowSize = tree.get<double>("preprocessor.window_size", 0.02);
    const auto windowStride = tree.get<double>("preprocessor.window_stride", 0.01);
    // Rounded because a product such as 0.01 * 16000 need not be exact in binary; 0.025 s gives
    // 400 samples and 0.01 s gives 160. The default window of 0.02 s would give 320 and be
    // refused.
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
    // A recognizer's features are normalised over the whole utterance, as MelFrontEnd::compute
    // does. A diarizer's must stay unnormalised, as MelFrontEnd::logMel leaves them.
    if (diarizer) {
        expect(tree.get<std::string>("preprocessor.normalize", "NA") == "NA",
               "feature normalisation in a streaming model");
    } else {
        expect(tree.get<std::string>("preprocessor.normalize", "per_feature") == "per_feature",
               "feature normalisation other than per_feature");
    }
    expect(tree.get<bool>("preprocessor.log", true), "linear (not log) features");
    expect(tree.get<int>("preprocessor.frame_splicing", 1) == 1, "frame splicing");
    // This check and the next match MelFrontEnd, which squares the magnitudes and adds a guard
    // before the log.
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
    // A d_model of 1024 with an expansion factor of 4 gives 4096; the product is range-checked at
    // the end.
    config.feedForwardDim = config.modelDim * required<int>(tree, "encoder.ff_expansion_factor");
    config.subsamplingChannels = required<int>(tree, "encoder.subsampling_conv_channels");
    config.convKernel = tree.get<int>("encoder.conv_kernel_size", 31);
    expect(required<int>(tree, "encoder.feat_in") == config.features, "feat_in differs");
    expect(tree.get<std::string>("encoder.subsampling", "striding") == "dw_striding",
           "subsampling other than dw_striding");
    // ModelConfig::frameSeconds has this factor built in: 8 * 160 / 16000 = 0.08 s per encoder
    // frame.
    expect(tree.get<int>("encoder.subsampling_factor", 4) == 8, "subsampling factor other than 8");
    expect(!tree.get<bool>("encoder.causal_downsampling", false), "causal downsampling");
    expect(tree.get<std::string>("encoder.self_attention_model", "rel_pos") == "rel_pos",
           "attention other than rel_pos");
    // An absent key is accepted; a present one must be the pair -1, -1, meaning no limit on either
    // side.
    if (const auto context = tree.find("encoder.att_context_size")) {
        expect(context->IsSequence() && context->size() == 2 && (*context)[0].as<int>() == -1
                   && (*context)[1].as<int>() == -1,
               "limited attention context");
    }
    // The default of true suits a diarizer, while a recognizer has to switch scaling off
    // explicitly. The bias check below works the same way.
    if (diarizer)
        expect(tree.get<bool>("encoder.xscaling", true), "encoder without xscaling");
    else
        expect(!tree.get<bool>("encoder.xscaling", true), "xscaling");
    expect(tree.get<bool>("encoder.untie_biases", true), "tied position biases");
    if (diarizer)
        expect(tree.get<bool>("encoder.use_bias", true), "encoder without biases");
    else
        expect(!tree.get<bool>("encoder.use_bias", true), "encoder biases");
    expect(tree.get<std::string>("encoder.conv_norm_type", "batch_norm") == "batch_norm",
           "convolution norm other than batch_norm");
    expect(tree.get<int>("encoder.feat_out", -1) == -1, "encoder output projection");
    expect(!tree.find("encoder.reduction"), "encoder reduction");
    // The order matters: heads is known to be positive before it divides modelDim. An odd kernel
    // has a middle, so 9 reaches 4 frames to each side.
    expect(config.layers > 0 && config.layers <= 256 && config.heads > 0
               && config.modelDim % config.heads == 0 && config.modelDim % 2 == 0
               && config.modelDim <= 8192 && config.feedForwardDim > 0
               && config.feedForwardDim <= 65536 && config.subsamplingChannels > 0
               && config.subsamplingChannels <= 4096 && config.convKernel % 2 == 1
               && config.convKernel > 0 && config.convKernel <= 255,
           "implausible encoder dimensions");
}

namespace {

void parseInto(const ConfigTree &tree, ModelConfig &config)
{
    parseEncoderSections(tree, config, EncoderKind::recognizer);

    // The blank is not counted: ModelConfig::blank uses vocabSize itself as its index, one past
    // the last token.
    config.vocabSize = required<int>(tree, "decoder.vocab_size");
    config.predHidden = required<int>(tree, "decoder.prednet.pred_hidden");
    config.predLayers = required<int>(tree, "decoder.prednet.pred_rnn_layers");
    expect(tree.get<bool>("decoder.blank_as_pad", true), "blank not used as padding");
    config.jointHidden = required<int>(tree, "joint.jointnet.joint_hidden");
    expect(tree.get<std::string>("joint.jointnet.activation", "relu") == "relu",
           "joint activation other than relu");
    expect(config.vocabSize > 0 && config.vocabSize <= 1000000 && config.predHidden > 0
               && config.predHidden <= 8192 && config.predLayers > 0 && config.predLayers <= 16
               && config.jointHidden > 0 && config.jointHidden <= 8192,
           "implausible decoder dimensions");

    // The decoding section wins over the model-wide defaults when both list durations. Either way
    // the check below must come before the loop, which dereferences the result.
    const auto durations = tree.find("decoding.durations")
        ? tree.find("decoding.durations")
        : tree.find("model_defaults.tdt_durations");
    expect(tree.get<std::string>("decoding.model_type", "tdt") == "tdt" && durations.has_value()
               && durations->IsSequence(),
           "not a TDT model");
    for (const auto &duration : *durations)
        config.durations.push_back(duration.as<int>());
    expect(!config.durations.empty() && config.durations.size() <= 64, "implausible TDT durations");
    for (int duration : config.durations)
        expect(duration >= 0 && duration <= 100, "implausible TDT durations");
    // The joint's outputs are the vocabulary, one blank and one entry per duration: 1024 tokens
    // and 5 durations give 1030. The default of 0 never passes, as the list is known not to be
    // empty.
    expect(tree.get<int>("joint.num_extra_outputs", 0) == static_cast<int>(config.durations.size()),
           "joint extra outputs differ from the durations");
    config.maxSymbols = tree.get<int>("decoding.greedy.max_symbols", 10);
    expect(config.maxSymbols > 0 && config.maxSymbols <= 1000, "implausible max_symbols");

    // Kept as written; NemoArchive::artifact ignores a nemo: prefix and folders when it looks a
    // name up.
    config.tokenizerModel = required<std::string>(tree, "tokenizer.model_path");
}

} // namespace

SpeechResult<ModelConfig> ModelConfig::parse(const std::string &yaml)
{
    return parseModelConfig<ModelConfig>(yaml, parseInto);
}

} // namespace quenrow::speech
