/*
 * Works out what the answer panel shows, as a plain value. Preferences::from and Composer::from
 * first copy the settings and the composer's state; build() then combines these copies with the
 * state box and the environment. Within build(), the helpers fill the chips, the body and the
 * composer fields in turn, each writing to the same model. The static functions at the end hold
 * the rules for colours, sizes and the tooltip.
 */
#include "assistant/ResponseAssistantViewModel.h"

#include "assistant/ResponseAssistantSteering.h"
#include "assistant/StateBox.h"
#include "assistant/SteeringPresetStore.h"
#include "preferences/UserPreferences.h"

#include <algorithm>

namespace quenrow {

namespace {

using Chip = ResponseAssistantViewModel::Chip;
using Palette = ResponseAssistantViewModel::Palette;

const QString idleHint = QStringLiteral("Add direction below, then use Answer, Coach, or Questions "
                                        "when you're ready. Nothing is sent until you generate.");
const QString preparingHint =
    QStringLiteral("Reading the last few minutes and pulling your context…");
// The composer's keys are the panel's own (Ctrl for the other desktop's Command).
const QString defaultStatus =
    QStringLiteral("Ctrl+Return to add · Ctrl+Shift+Return to save · Esc to close");
const QString defaultStatusAccessibleName =
    QStringLiteral("Added direction is used on the next generation");

// These are upper bounds: materialFill() multiplies them by the user's opacity. A value outside
// the enum is treated as regular.
double materialAlpha(PanelMaterial material)
{
    switch (material) {
    case PanelMaterial::sheer:
        return 0.70;
    case PanelMaterial::regular:
        return 0.85;
    case PanelMaterial::heavy:
        return 0.97;
    }
    return 0.85;
}

// Empty text counts as blank too, since all_of is true for an empty range.
bool isBlankText(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// A box without a historical snapshot is showing the latest generation, which gets the accent
// colour. An older one is muted, and its tooltip repeats the badge after "Historical".
Chip generationChip(const StateBox &box, const Palette &palette)
{
    const bool latest = !box.historicalSnapshot().has_value();
    const QString badge = box.generationBadge();
    const QString tooltip =
        latest ? QStringLiteral("Latest generation") : QStringLiteral("Historical ") + badge;
    return {badge, latest ? palette.accent : palette.secondary, 0.12, tooltip, tooltip};
}

// Each chip depends on its own value in the box; where the box has none, the model's field is left
// as it was. build() calls this only when there is an answer.
void addDiagnosticChips(ResponseAssistantViewModel &model, const StateBox &box,
                        const Palette &palette)
{
    if (const auto millis = box.displayedTTFBMillis()) {
        // The cast makes the argument match %lld, which asprintf cannot check or convert by
        // itself.
        model.latency = Chip {QString::asprintf("%lld ms", static_cast<long long>(*millis)),
                              ResponseAssistantViewModel::latencyColour(*millis, palette), 0.15,
                              QStringLiteral("Click for per-phase timing and cache health"),
                              QStringLiteral("Time to first token: %1 milliseconds").arg(*millis)};
    }
    if (const auto tier = box.displayedEffortTier()) {
        const QString tooltip = QStringLiteral("Response effort: ") + displayLabel(*tier);
        model.effort =
            Chip {chipLabel(*tier), ResponseAssistantViewModel::effortColour(*tier, palette), 0.15,
                  tooltip, tooltip};
    }
    if (const auto count = box.displayedContextFileCount()) {
        model.context = Chip {
            QStringLiteral("%1 ctx").arg(*count), palette.secondary, 0.12,
            QStringLiteral("%1 context files loaded into the cached system prefix").arg(*count),
            QStringLiteral("%1 context files loaded").arg(*count)};
    }
}

// Streaming and finished answers share one body, so the view does not switch when the last event
// arrives.
void fillBody(ResponseAssistantViewModel &model, const StateBox &box, const Palette &palette)
{
    const ResponseAssistantWindowState state = box.displayedState();
    switch (state.kind) {
    case ResponseAssistantWindowState::Kind::streaming:
    case ResponseAssistantWindowState::Kind::done:
        model.body = ResponseAssistantViewModel::Body::answer;
        // The ellipsis stands in until the first text arrives, and also for an answer that
        // finished empty.
        model.answer = state.text.isEmpty() ? QStringLiteral("…") : state.text;
        model.doubleClickAnswer = box.displayedDoubleClickContent();
        model.bodyColour = palette.primary;
        break;
    case ResponseAssistantWindowState::Kind::preparing:
        model.body = ResponseAssistantViewModel::Body::preparing;
        model.bodyText = preparingHint;
        model.bodyColour = palette.primary;
        break;
    case ResponseAssistantWindowState::Kind::idle:
        model.body = ResponseAssistantViewModel::Body::idle;
        model.bodyText = idleHint;
        model.bodyColour = palette.secondary;
        break;
    case ResponseAssistantWindowState::Kind::error:
        model.body = ResponseAssistantViewModel::Body::error;
        model.bodyText = state.text;
        model.bodyColour = palette.primary;
        break;
    }
    model.scrollPositionKey = box.displayedScrollPositionKey();
}

void fillComposer(ResponseAssistantViewModel &model,
                  const ResponseAssistantViewModel::Composer &composer, const Palette &palette)
{
    model.composerVisible = composer.isOpen;
    model.presetBrowserSymbol =
        composer.isPresetListOpen ? QStringLiteral("chevron.down") : QStringLiteral("chevron.up");
    model.draft = composer.draft;
    // Judged by the text that would be submitted, not by the draft: with an empty draft and a
    // highlighted preset in the library, submitting is still enabled.
    model.submitEnabled = !isBlankText(composer.submissionText);
    // Deleting applies to the preset last loaded into the draft, not to the highlighted one.
    model.deletablePresetID = composer.loadedPresetID;
    model.statusText = composer.status.value_or(defaultStatus);
    model.statusColour = composer.isError ? ResponseAssistantViewModel::orange : palette.secondary;
    // With no status set, the spoken text differs from the visible one: it tells when the
    // direction is used instead of listing the keys.
    model.statusAccessibleName = composer.status.value_or(defaultStatusAccessibleName);
    model.presetListVisible = composer.isOpen && composer.isPresetListOpen;
    // While the list is closed filteredPresets has not been filled by Composer::from, so this
    // comes to the height of one row.
    model.presetListHeight =
        ResponseAssistantViewModel::presetTableHeight(composer.filteredPresets.size());
    model.presets = composer.filteredPresets;
    model.isLibraryEmpty = composer.isLibraryEmpty;
}

} // namespace

// The values are matched by position, so their order here must follow the fields of Preferences.
ResponseAssistantViewModel::Preferences
ResponseAssistantViewModel::Preferences::from(const UserPreferences &preferences)
{
    return {preferences.responseAssistantPanelWidth(), preferences.responseAssistantPanelOpacity(),
            preferences.responseAssistantPanelMaterial(), preferences.responseAssistantFontSize()};
}

// Takes the steering object by non-const reference because reading the library may subscribe to
// it. Without a highlight the submission text is the draft by definition, so copying the draft
// gives the same result without touching the library.
ResponseAssistantViewModel::Composer
ResponseAssistantViewModel::Composer::from(ResponseAssistantSteering &steering)
{
    Composer composer;
    composer.isOpen = steering.isOpen();
    composer.draft = steering.draft();
    composer.status = steering.status();
    composer.isError = steering.isError();
    composer.isPresetListOpen = steering.isPresetListOpen();
    composer.highlightedPresetID = steering.highlightedPresetID();
    composer.loadedPresetID = steering.loadedPresetID();
    // The library is read only while something shows it.
    composer.submissionText =
        composer.highlightedPresetID ? steering.submissionText() : composer.draft;
    // isLibraryEmpty looks at the unfiltered presets, which lets the view tell an empty library
    // from a filter that matches nothing.
    if (composer.isOpen && composer.isPresetListOpen) {
        composer.filteredPresets = steering.filteredPresets();
        composer.isLibraryEmpty = steering.presetStore()->presets().isEmpty();
    }
    return composer;
}

ResponseAssistantViewModel ResponseAssistantViewModel::build(const StateBox &box,
                                                             const Composer &composer,
                                                             const Preferences &preferences,
                                                             const Environment &environment)
{
    const Palette &palette = environment.palette;
    ResponseAssistantViewModel model;
    model.width = int(preferences.panelWidth);
    // Only two heights exist; opening the preset list does not change the panel's height.
    model.height = composer.isOpen ? SteeringHeight : ClosedHeight;
    model.background = materialFill(preferences.material, preferences.panelOpacity, palette,
                                    environment.composited);
    model.border = palette.accent;

    model.generation = generationChip(box, palette);
    // Idle, preparing and error states count as having no response, so they get no latency, effort
    // or context chip.
    const auto kind = box.displayedState().kind;
    model.hasResponse = kind == ResponseAssistantWindowState::Kind::streaming
        || kind == ResponseAssistantWindowState::Kind::done;
    if (model.hasResponse)
        addDiagnosticChips(model, box, palette);
    model.steeringSymbol =
        composer.isOpen ? QStringLiteral("text.bubble.fill") : QStringLiteral("text.bubble");
    model.steeringColour = composer.isOpen ? palette.accent : palette.secondary;
    model.steeringToolTip = steeringTooltip(environment.steeringShortcut);

    // Depends on the box's switch alone, not on hasResponse, so diagnostics can accompany an error
    // as well.
    if (box.showDiagnostics())
        model.diagnostics = box.displayedDiagnostics();

    fillBody(model, box, palette);
    model.fontSize = int(preferences.fontSize);
    fillComposer(model, composer, palette);
    return model;
}

// Without a compositor the fill is fully opaque, whatever the material and opacity. Otherwise the
// two are multiplied: sheer at opacity 0.5 gives 0.70 × 0.5 = 0.35, and an opacity of 1.5 is
// clamped to 1 and gives 0.70.
RgbaColor ResponseAssistantViewModel::materialFill(PanelMaterial material, double opacity,
                                                   const Palette &palette, bool composited)
{
    RgbaColor fill = palette.window;
    fill.alpha = composited ? materialAlpha(material) * std::clamp(opacity, 0.0, 1.0) : 1.0;
    return fill;
}

// Up to 799 ms is green, 800 to 1999 ms is neutral, and from 2000 ms on it is orange.
RgbaColor ResponseAssistantViewModel::latencyColour(qint64 millis, const Palette &palette)
{
    if (millis <= 799)
        return green;
    if (millis <= 1999)
        return palette.secondary;
    return orange;
}

// Uses the same three steps as the latency chip, with fast as the neutral middle.
RgbaColor ResponseAssistantViewModel::effortColour(ResponseEffort effort, const Palette &palette)
{
    switch (effort) {
    case ResponseEffort::fastest:
    case ResponseEffort::faster:
        return green;
    case ResponseEffort::fast:
        return palette.secondary;
    case ResponseEffort::balanced:
    case ResponseEffort::thorough:
        return orange;
    }
    return palette.secondary;
}

// No matches still take one row, and the height stops growing at MaximumPresetRows. The clamp
// comes before the narrowing to int, so a huge count cannot overflow.
int ResponseAssistantViewModel::presetTableHeight(qsizetype matches)
{
    return int(std::clamp<qsizetype>(matches, 1, MaximumPresetRows)) * PresetRowHeight;
}

// An absent shortcut and an empty one both leave out the brackets. With "Ctrl+J" the text begins
// "Steer this meeting (Ctrl+J). Add direction".
QString ResponseAssistantViewModel::steeringTooltip(const std::optional<QString> &shortcut)
{
    QString tooltip = QStringLiteral("Steer this meeting");
    if (shortcut && !shortcut->isEmpty())
        tooltip += QStringLiteral(" (") + *shortcut + QStringLiteral(")");
    return tooltip + QStringLiteral(". Add direction for the next generation.");
}

} // namespace quenrow
