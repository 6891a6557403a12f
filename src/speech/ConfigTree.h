#pragma once

#include "speech/SpeechError.h"

#include <optional>
#include <string>
#include <yaml-cpp/yaml.h>

namespace quenrow::speech {

struct ModelConfig;

// Reads dotted paths from the YAML tree, resolving OmegaConf "${a.b}" references.
class ConfigTree
{
public:
    explicit ConfigTree(YAML::Node root)
        : m_root(std::move(root))
    { }

    std::optional<YAML::Node> find(const std::string &path, int hops = 0) const
    {
        // Walk by rebinding handles; copying the tree could expand YAML aliases without
        // bound.
        YAML::Node node(m_root);
        std::size_t start = 0;
        while (start <= path.size()) {
            const auto dot = path.find('.', start);
            const auto key =
                path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            if (!node.IsMap())
                return std::nullopt;
            const YAML::Node &parent = node;
            YAML::Node child = parent[key];
            if (!child.IsDefined() || child.IsNull())
                return std::nullopt;
            node.reset(child);
            if (dot == std::string::npos)
                break;
            start = dot + 1;
        }
        if (node.IsScalar()) {
            const auto text = node.Scalar();
            if (text.starts_with("${") && text.ends_with("}")) {
                if (hops > 8)
                    return std::nullopt;
                return find(text.substr(2, text.size() - 3), hops + 1);
            }
        }
        return node;
    }

    template<typename T>
    std::optional<T> get(const std::string &path) const
    {
        const auto node = find(path);
        if (!node)
            return std::nullopt;
        return node->as<T>();
    }

    template<typename T>
    T get(const std::string &path, T fallback) const
    {
        const auto value = get<T>(path);
        return value ? *value : fallback;
    }

private:
    YAML::Node m_root;
};

// Thrown while reading a model's configuration; becomes the parse's failure.
struct ConfigInvalid
{
    SpeechErrorCode code;
    std::string what;
};

template<typename T>
T required(const ConfigTree &tree, const std::string &path)
{
    const auto value = tree.get<T>(path);
    if (!value)
        throw ConfigInvalid {SpeechErrorCode::ConfigInvalid, path + " is missing"};
    return *value;
}

inline void expect(bool condition, const std::string &what)
{
    if (!condition)
        throw ConfigInvalid {SpeechErrorCode::UnsupportedModel, what};
}

// What sets the two FastConformer models apart in the shared sections.
enum class EncoderKind {
    recognizer, // per-feature normalised features, no xscaling, no biases
    diarizer, // unnormalised features, xscaling and biases
};

// Reads and checks the preprocessor and encoder sections into `config`.
void parseEncoderSections(const ConfigTree &tree, ModelConfig &config, EncoderKind kind);

// Parses model_config.yaml with `parseInto(tree, config)`, turning a too-large
// file, YAML errors and ConfigInvalid into failures.
template<typename Config, typename Parse>
SpeechResult<Config> parseModelConfig(const std::string &yaml, Parse parseInto)
{
    constexpr std::size_t maxConfigBytes = 16u << 20;
    Config config;
    if (yaml.size() > maxConfigBytes)
        return speechFailure(SpeechErrorCode::ConfigInvalid, "model_config.yaml is too large");
    try {
        ConfigTree tree(YAML::Load(yaml));
        parseInto(tree, config);
    } catch (const ConfigInvalid &invalid) {
        return speechFailure(invalid.code, invalid.what);
    } catch (const YAML::Exception &error) {
        return speechFailure(SpeechErrorCode::ConfigInvalid,
                             std::string("model_config.yaml: ") + error.what());
    }
    return config;
}

} // namespace quenrow::speech
