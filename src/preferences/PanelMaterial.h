#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace quenrow {

// How much the answer panel's background hides what lies behind it
// (UserPreferences::PanelMaterial).
enum class PanelMaterial {
    sheer,
    regular,
    heavy,
};

inline constexpr std::array<PanelMaterial, 3> allPanelMaterials {
    PanelMaterial::sheer, PanelMaterial::regular, PanelMaterial::heavy};

// The case name; also the stored form.
QString rawValue(PanelMaterial material);
// Exact, case-sensitive match of a raw value; none for any other text.
std::optional<PanelMaterial> panelMaterialFromRawValue(QStringView text);
QString displayLabel(PanelMaterial material);

} // namespace quenrow
