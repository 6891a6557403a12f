/*
 * Assembles a model in a fixed order: configuration, then weights shaped by it, then the network
 * that refers to both. load opens the archive and leaves the rest to fromArchive, while synthetic
 * follows the same order with random weights. A failing step returns its error and no model.
 */
#include "speech/SortformerModel.h"

#include "speech/NemoArchive.h"

namespace quenrow::speech {

SpeechResult<std::shared_ptr<const SortformerModel>> SortformerModel::load(const std::string &path)
{
    auto archive = NemoArchive::open(path);
    if (!archive)
        return Failure {archive.error()};
    return fromArchive(std::move(archive).value());
}

SpeechResult<std::shared_ptr<const SortformerModel>>
SortformerModel::fromArchive(NemoArchive archive)
{
    auto config = SortformerConfig::parse(archive.configText());
    if (!config)
        return Failure {config.error()};
    // The constructor is private, which std::make_shared could not reach.
    std::shared_ptr<SortformerModel> model(new SortformerModel);
    model->m_config = std::move(config).value();
    auto weights = SortformerWeights::load(std::move(archive), model->m_config);
    if (!weights)
        return Failure {weights.error()};
    model->m_weights = std::move(weights).value();
    // The network keeps references to m_config and the weights, so both must already be in their
    // final place. Being declared last, it is also destroyed first.
    model->m_network = std::make_unique<SortformerNetwork>(model->m_config, *model->m_weights);
    return std::shared_ptr<const SortformerModel>(std::move(model));
}

std::shared_ptr<const SortformerModel> SortformerModel::synthetic(const SortformerConfig &config,
                                                                  std::uint64_t seed)
{
    std::shared_ptr<SortformerModel> model(new SortformerModel);
    model->m_config = config;
    model->m_weights = SortformerWeights::synthetic(model->m_config, seed);
    model->m_network = std::make_unique<SortformerNetwork>(model->m_config, *model->m_weights);
    return model;
}

} // namespace quenrow::speech
