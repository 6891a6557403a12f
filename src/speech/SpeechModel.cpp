/*
 * Builds a complete speech model, from an archive or from ready parts, and hands it out as a
 * shared pointer to const. Loading goes from configuration to tokenizer to weights, as the later
 * parts need the configuration, and stops at the first failure with that part's error.
 */
#include "speech/SpeechModel.h"

#include "speech/NemoArchive.h"

namespace quenrow::speech {

SpeechResult<std::shared_ptr<const SpeechModel>> SpeechModel::load(const std::string &path)
{
    auto archive = NemoArchive::open(path);
    if (!archive)
        return Failure {archive.error()};
    auto config = ModelConfig::parse(archive->configText());
    if (!config)
        return Failure {config.error()};

    std::shared_ptr<SpeechModel> model(new SpeechModel);
    model->m_config = std::move(config).value();
    auto tokenizer = Tokenizer::load(archive->artifact(model->m_config.tokenizerModel),
                                     model->m_config.vocabSize);
    if (!tokenizer)
        return Failure {tokenizer.error()};
    model->m_tokenizer = std::move(tokenizer).value();
    // This comes last because it moves the archive away, and the tokenizer still had to be read
    // from it.
    auto weights = ParakeetWeights::load(std::move(archive).value(), model->m_config);
    if (!weights)
        return Failure {weights.error()};
    model->m_weights = std::move(weights).value();
    return std::shared_ptr<const SpeechModel>(std::move(model));
}

// The parts are taken unchecked: weights() and tokenizer() dereference the pointers, so neither
// may be null by then.
std::shared_ptr<const SpeechModel> SpeechModel::assemble(ModelConfig config,
                                                         std::unique_ptr<ParakeetWeights> weights,
                                                         std::unique_ptr<Tokenizer> tokenizer)
{
    std::shared_ptr<SpeechModel> model(new SpeechModel);
    model->m_config = std::move(config);
    model->m_weights = std::move(weights);
    model->m_tokenizer = std::move(tokenizer);
    return model;
}

} // namespace quenrow::speech
