/*
 * Converts the panel materials to and from their stored names and gives the labels shown for them.
 * Parsing compares the text with rawValue() of each entry in allPanelMaterials, so the label is no
 * substitute for the name: "sheer" gives the case, "Sheer" gives none.
 */
#include "preferences/PanelMaterial.h"

namespace quenrow {

QString rawValue(PanelMaterial material)
{
    switch (material) {
    case PanelMaterial::sheer:
        return QStringLiteral("sheer");
    case PanelMaterial::regular:
        return QStringLiteral("regular");
    case PanelMaterial::heavy:
        return QStringLiteral("heavy");
    }
    return {};
}

std::optional<PanelMaterial> panelMaterialFromRawValue(QStringView text)
{
    for (const auto material : allPanelMaterials) {
        if (rawValue(material) == text)
            return material;
    }
    return std::nullopt;
}

QString displayLabel(PanelMaterial material)
{
    switch (material) {
    case PanelMaterial::sheer:
        return QStringLiteral("Sheer");
    case PanelMaterial::regular:
        return QStringLiteral("Regular");
    case PanelMaterial::heavy:
        return QStringLiteral("Heavy");
    }
    return {};
}

} // namespace quenrow
