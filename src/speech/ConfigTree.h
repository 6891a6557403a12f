#pragma once

#include <optional>
#include <string>
#include <yaml-cpp/yaml.h>

namespace quenrow::speech {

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

} // namespace quenrow::speech
