#pragma once

#include "assistant/ResponseDiagnostics.h"
#include "assistant/SteeringPreset.h"
#include "base/RgbaColor.h"
#include "preferences/PanelMaterial.h"
#include "preferences/ResponseEffort.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenrow {

class ResponseAssistantSteering;
class StateBox;
class UserPreferences;

// Everything the answer panel shows, as plain values: texts, colours, tooltips,
// accessible names, sizes, enabled flags and which elements exist. Built from
// the state box, the steering composer and the panel preferences at every
// rebuild; the views only lay it out and paint it.
struct ResponseAssistantViewModel
{
    // The desktop's colours the panel draws with.
    struct Palette
    {
        RgbaColor accent; // Highlight
        RgbaColor primary; // WindowText
        RgbaColor secondary; // PlaceholderText
        RgbaColor window; // Window
    };

    static constexpr RgbaColor green = RgbaColor::rgb(0.20, 0.68, 0.32);
    static constexpr RgbaColor orange = RgbaColor::rgb(0.96, 0.55, 0.05);

    // The three panel preferences and the answer font size, read at each rebuild.
    struct Preferences
    {
        qint64 panelWidth = 480;
        double panelOpacity = 1.0;
        PanelMaterial material = PanelMaterial::regular;
        qint64 fontSize = 17;

        static Preferences from(const UserPreferences &preferences);
    };

    // What the composer shows, read from the steering model.
    struct Composer
    {
        bool isOpen = false;
        QString draft;
        std::optional<QString> status;
        bool isError = false;
        bool isPresetListOpen = false;
        std::optional<QUuid> highlightedPresetID;
        std::optional<QUuid> loadedPresetID;
        // The text a submission sends: the highlighted preset's, else the draft.
        QString submissionText;
        QList<SteeringPreset> filteredPresets;
        bool isLibraryEmpty = true;

        // Not const: reading the presets subscribes the model to its library.
        static Composer from(ResponseAssistantSteering &steering);
    };

    struct Environment
    {
        Palette palette;
        // Without a compositor nothing shows through the panel: it is opaque.
        bool composited = true;
        // The steering shortcut as the user reads it; none when cleared.
        std::optional<QString> steeringShortcut;
    };

    struct Chip
    {
        QString text;
        RgbaColor colour;
        double fillOpacity = 0.15;
        QString tooltip;
        QString accessibleName;

        RgbaColor fill() const { return {colour.red, colour.green, colour.blue, fillOpacity}; }
    };

    enum class Body {
        idle,
        preparing,
        answer,
        error,
    };

    static constexpr int ClosedHeight = 280;
    static constexpr int SteeringHeight = 340;
    static constexpr int PresetRowHeight = 30;
    static constexpr int MaximumPresetRows = 5;

    static ResponseAssistantViewModel build(const StateBox &box, const Composer &composer,
                                            const Preferences &preferences,
                                            const Environment &environment);

    // The material's fill: Window at the material's alpha times the panel
    // opacity, or opaque without a compositor.
    static RgbaColor materialFill(PanelMaterial material, double opacity, const Palette &palette,
                                  bool composited);
    // The latency chip's colour for a time to first token.
    static RgbaColor latencyColour(qint64 millis, const Palette &palette);
    static RgbaColor effortColour(ResponseEffort effort, const Palette &palette);
    // The height of the preset table for this many matches: 1 to 5 rows of 30.
    static int presetTableHeight(qsizetype matches);
    // "Steer this meeting (…). Add direction for the next generation."
    static QString steeringTooltip(const std::optional<QString> &shortcut);

    int width = 480;
    int height = ClosedHeight;
    RgbaColor background;
    RgbaColor border; // the accent; its opacity is the breathing animation's

    // Header.
    Chip generation;
    std::optional<Chip> latency;
    std::optional<Chip> effort;
    std::optional<Chip> context;
    bool hasResponse = false;
    QString steeringSymbol;
    RgbaColor steeringColour;
    QString steeringToolTip;

    // The diagnostic pane: set only while it shows.
    std::optional<ResponseDiagnostics> diagnostics;

    // Body.
    Body body = Body::idle;
    QString bodyText; // idle and preparing hints, the error message
    RgbaColor bodyColour;
    QString answer; // "…" while empty
    std::optional<QString> doubleClickAnswer;
    QUuid scrollPositionKey;
    int fontSize = 17;

    // Composer.
    bool composerVisible = false;
    QString presetBrowserSymbol;
    QString draft;
    bool submitEnabled = false;
    std::optional<QUuid> deletablePresetID; // the delete button exists while set
    QString statusText;
    RgbaColor statusColour;
    QString statusAccessibleName;
    bool presetListVisible = false;
    int presetListHeight = PresetRowHeight;
    QList<SteeringPreset> presets;
    bool isLibraryEmpty = true;
};

} // namespace quenrow
