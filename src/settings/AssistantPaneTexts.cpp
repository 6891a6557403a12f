#include "settings/AssistantPaneTexts.h"

#include "assistant/ResponseAssistantProfile.h"
#include "platform/shortcuts/KeyCombinationText.h"
#include "platform/shortcuts/ShortcutRegistry.h"
#include "settings/PaneValues.h"

#include <algorithm>
#include <cmath>

namespace quenrow {

const QString AssistantPaneTexts::title = QStringLiteral("AI Response Assistant");
const QString AssistantPaneTexts::subtitle =
    QStringLiteral("Opt-in. Sends the last N minutes of transcript + your profile context directly "
                   "to your selected AI provider using your key.");

const QString AssistantPaneTexts::enableSection = QStringLiteral("Enable");
const QString AssistantPaneTexts::providerSection = QStringLiteral("Provider");
const QString AssistantPaneTexts::profileSection = QStringLiteral("Profile");
const QString AssistantPaneTexts::behaviorSection = QStringLiteral("Behavior");
const QString AssistantPaneTexts::speedSection = QStringLiteral("Speed");

const QString AssistantPaneTexts::enableTitle = QStringLiteral("Response Assistant");
const QString AssistantPaneTexts::enableCaption =
    QStringLiteral("Global shortcut streams 3-5 bullet talking points into a top-center overlay. "
                   "You bring the API key; Quenrow has no server in the path.");
const QString AssistantPaneTexts::providerTitle = QStringLiteral("Provider");

const QString AssistantPaneTexts::setButton = QStringLiteral("Set\u2026");
const QString AssistantPaneTexts::replaceButton = QStringLiteral("Replace\u2026");
const QString AssistantPaneTexts::clearButton = QStringLiteral("Clear");

const QString AssistantPaneTexts::activeProfileTitle = QStringLiteral("Active profile");
const QString AssistantPaneTexts::profileCaption = QStringLiteral(
    "Both versions use the same context folder. Version changes apply to the next recording.");
const QString AssistantPaneTexts::openContextFolderButton =
    QStringLiteral("Open context folder\u2026");
const QString AssistantPaneTexts::contextFolderFailedPrefix =
    QStringLiteral("open context folder failed: ");
const QString AssistantPaneTexts::guideButton =
    QStringLiteral("Context authoring guide for agents\u2026");
const QString AssistantPaneTexts::guideHelp = QStringLiteral(
    "Reveal the bundled guide and fictional templates. These are not loaded as interview context.");
const QString AssistantPaneTexts::dropCaption =
    QStringLiteral("Drop .md or .txt files with your stories, bio, achievements, and round "
                   "dossiers. One stable context prefix supports all actions in the same meeting "
                   "thread.");

const QString AssistantPaneTexts::modelTitle = QStringLiteral("Model");
const QString AssistantPaneTexts::fastModeTitle = QStringLiteral("Fast mode");
const QString AssistantPaneTexts::transcriptWindowTitle = QStringLiteral("Transcript window");
const QString AssistantPaneTexts::panelWidthTitle = QStringLiteral("Panel width");
const QString AssistantPaneTexts::panelWidthCaption =
    QStringLiteral("Wider works better for the Conversational style.");
const QString AssistantPaneTexts::fontSizeTitle = QStringLiteral("Response font size");
const QString AssistantPaneTexts::fontSizeReset = QStringLiteral("Reset");
const QString AssistantPaneTexts::fontSizeResetHelp =
    QStringLiteral("Reset to the default %1 points").arg(defaultFontSize);
const QString AssistantPaneTexts::fontSizeResetAccessibleName =
    QStringLiteral("Reset response font size to default");
const QString AssistantPaneTexts::fontSizeAccessibleName = QStringLiteral("Response font size");
const QString AssistantPaneTexts::fontSizeCaption =
    QStringLiteral("Applies immediately to answers and Double Click text.");
const QString AssistantPaneTexts::preWarmTitle = QStringLiteral("Pre-warm on record start");
const QString AssistantPaneTexts::preWarmCaption = QStringLiteral(
    "Fires a tiny keep-alive to the selected provider when you arm a recording so its prompt "
    "cache can be warm by your first trigger. Cost depends on provider and context size. Off by "
    "default; no transcript is sent in the pre-warm, only the system prompt.");

const QString AssistantPaneTexts::sheetSave = QStringLiteral("Save");
const QString AssistantPaneTexts::sheetCancel = QStringLiteral("Cancel");

QString AssistantPaneTexts::keySection(ResponseAssistantProvider provider)
{
    return displayName(provider) + QStringLiteral(" API key");
}

QString AssistantPaneTexts::keyPage(ResponseAssistantProvider provider)
{
    switch (provider) {
    case ResponseAssistantProvider::anthropic:
        return QStringLiteral("https://console.anthropic.com/");
    case ResponseAssistantProvider::openAI:
        return QStringLiteral("https://platform.openai.com/api-keys");
    }
    return QString();
}

QString AssistantPaneTexts::keyCaption(ResponseAssistantProvider provider)
{
    return QStringLiteral("Stored in your system keyring. Get a key at ") + keyPage(provider)
        + u'.';
}

QString AssistantPaneTexts::keyPrefix(ResponseAssistantProvider provider)
{
    switch (provider) {
    case ResponseAssistantProvider::anthropic:
        return QStringLiteral("sk-ant-");
    case ResponseAssistantProvider::openAI:
        return QStringLiteral("sk-");
    }
    return QString();
}

QString AssistantPaneTexts::keyPlaceholder(ResponseAssistantProvider provider)
{
    return keyPrefix(provider) + QStringLiteral("\u2026");
}

QString AssistantPaneTexts::sheetCaption(ResponseAssistantProvider provider)
{
    const QString rest = provider == ResponseAssistantProvider::openAI
        ? QStringLiteral(" OpenAI key. Stored in your system keyring. Never logged.")
        : QStringLiteral(" key. Stored in your system keyring. Never logged.");
    return QStringLiteral("Paste your `") + keyPlaceholder(provider) + u'`' + rest;
}

AssistantPaneTexts::KeyState AssistantPaneTexts::keyState(ResponseAssistantKeychain::Status status,
                                                          bool reading)
{
    switch (status) {
    case ResponseAssistantKeychain::Status::keyStored:
        return KeyState::stored;
    case ResponseAssistantKeychain::Status::noKey:
        return KeyState::missing;
    case ResponseAssistantKeychain::Status::unavailable:
        break;
    }
    return reading ? KeyState::checking : KeyState::unavailable;
}

QString AssistantPaneTexts::keyStatus(KeyState state)
{
    switch (state) {
    case KeyState::checking:
        return QStringLiteral("Checking\u2026");
    case KeyState::stored:
        return QStringLiteral("Set");
    case KeyState::missing:
        return QStringLiteral("Not set");
    case KeyState::unavailable:
        return QStringLiteral("Keyring unavailable");
    }
    return QString();
}

QString AssistantPaneTexts::keyButton(KeyState state)
{
    return state == KeyState::stored ? replaceButton : setButton;
}

bool AssistantPaneTexts::offersClear(KeyState state)
{
    return state == KeyState::stored;
}

std::optional<QString> AssistantPaneTexts::unavailableProfile(const QString &id)
{
    for (const ResponseAssistantProfile &profile : ResponseAssistantProfile::builtIn()) {
        if (profile.id == id)
            return std::nullopt;
    }
    return QStringLiteral("Unavailable profile (") + id + u')';
}

QString AssistantPaneTexts::versionCaption(const QString &shownProfileID)
{
    if (shownProfileID == QLatin1StringView("interview-v2"))
        return QStringLiteral(
            "V2 uses context for facts, viewpoints, preferences, privacy boundaries, and "
            "room-specific response guidance that steering can change. Keep reusable response "
            "guidance in Shared instructions below.");
    return QStringLiteral("V1 includes the original shared guidance and Base voice, and follows "
                          "compatible response guidance in context files.");
}

QString AssistantPaneTexts::recordingLine(const std::optional<QString> &boundProfileID,
                                          const QString &selectedProfileID)
{
    const QString next = QStringLiteral("Next recording: ")
        + ResponseAssistantProfile::profile(selectedProfileID).name;
    if (!boundProfileID)
        return next;
    return QStringLiteral("Current recording: ")
        + ResponseAssistantProfile::profile(*boundProfileID).name + QStringLiteral(" \u00b7 ")
        + next;
}

ResponseAssistantModel AssistantPaneTexts::resolvedAnthropicModel(const QString &id)
{
    return responseAssistantModelFromRawValue(id).value_or(ResponseAssistantModel::sonnet5);
}

OpenAIResponseAssistantModel AssistantPaneTexts::resolvedOpenAIModel(const QString &id)
{
    return openAIResponseAssistantModelFromRawValue(id).value_or(OpenAIResponseAssistantModel::sol);
}

std::optional<QString> AssistantPaneTexts::modelNote(ResponseAssistantProvider provider,
                                                     const QString &anthropicModel,
                                                     const QString &openAIModel)
{
    if (provider == ResponseAssistantProvider::openAI)
        return restrictionsNote(resolvedOpenAIModel(openAIModel));
    return restrictionsNote(resolvedAnthropicModel(anthropicModel));
}

QString AssistantPaneTexts::fastModeCaption(ResponseAssistantProvider provider,
                                            const QString &anthropicModel)
{
    if (provider == ResponseAssistantProvider::openAI)
        return QStringLiteral(
            "Uses OpenAI Priority processing (`service_tier: priority`). No separate waitlist "
            "entitlement; normal API billing and rate limits apply.");
    if (supportsFastMode(resolvedAnthropicModel(anthropicModel)))
        return QStringLiteral("Uses Claude Opus 5's fast lane. Requires Anthropic Fast Mode "
                              "access on your organization.");
    return QStringLiteral("Only available on Claude Opus 5. Switch models above to enable.");
}

bool AssistantPaneTexts::fastModeAvailable(ResponseAssistantProvider provider,
                                           const QString &anthropicModel)
{
    return provider == ResponseAssistantProvider::openAI
        || supportsFastMode(resolvedAnthropicModel(anthropicModel));
}

AssistantPaneTexts::SliderRange AssistantPaneTexts::range(Slider slider)
{
    switch (slider) {
    case Slider::transcriptWindowMinutes:
        return {1, 75, 1};
    case Slider::panelWidth:
        return {200, 800, 20};
    case Slider::fontSize:
        return {12, 28, 1};
    }
    return {0, 0, 1};
}

qint64 AssistantPaneTexts::sliderWrite(Slider slider, double value)
{
    return range(slider).write(value);
}

QString AssistantPaneTexts::minutesLabel(qint64 minutes)
{
    return QString::number(minutes) + QStringLiteral(" min");
}

QString AssistantPaneTexts::pointsLabel(qint64 points)
{
    return QString::number(points) + QStringLiteral(" pt");
}

QString AssistantPaneTexts::pointsAccessibleValue(qint64 points)
{
    return QString::number(points) + QStringLiteral(" points");
}

const QString AssistantPaneTexts::effortTitle = QStringLiteral("Response effort");
const QString AssistantPaneTexts::doubleClickSection = QStringLiteral("Double Click");
const QString AssistantPaneTexts::doubleClickTitle =
    QStringLiteral("Add a deeper second pass after Answer");
const QString AssistantPaneTexts::doubleClickEffortTitle = QStringLiteral("Double Click thinking");
const QString AssistantPaneTexts::doubleClickEffortCaption =
    QStringLiteral("Extra High allows more reasoning and can take longer. Adds nothing when there "
                   "is no useful addition. Applies to Answer only; your main response effort "
                   "stays as selected above.");

QString AssistantPaneTexts::effortHint(ResponseAssistantProvider provider, ResponseEffort effort,
                                       const QString &openAIModel)
{
    if (provider == ResponseAssistantProvider::openAI)
        return QStringLiteral("reasoning: ") + openAIReasoningEffort(effort, openAIModel);
    return ttftEstimate(effort) + QStringLiteral(" TTFT");
}

QString AssistantPaneTexts::effortCaption(ResponseAssistantProvider provider, ResponseEffort effort,
                                          const QString &openAIModel, bool fastMode)
{
    const auto code = [](const QString &value) { return u'`' + value + u'`'; };
    if (provider == ResponseAssistantProvider::openAI)
        return QStringLiteral("reasoning.effort: ")
            + code(openAIReasoningEffort(effort, openAIModel))
            + QStringLiteral(" \u00b7 Fast mode: ")
            + code(fastMode ? QStringLiteral("priority") : QStringLiteral("default"));
    const ResponseEffortWireValues wire = wireValues(effort);
    // Adaptive thinking is switched off for now; the caption says what is sent.
    const QString thinking = wire.thinking == QLatin1StringView("adaptive")
        ? QStringLiteral("thinking: `disabled` (temp override, beta.88) \u00b7 effort: ")
        : QStringLiteral("thinking: ") + code(wire.thinking) + QStringLiteral(" \u00b7 effort: ");
    return thinking + code(wire.effort) + QStringLiteral(" \u00b7 ") + ttftEstimate(effort)
        + QStringLiteral(" TTFT");
}

bool AssistantPaneTexts::doubleClickAvailable(ResponseAssistantProvider provider,
                                              const QString &openAIModel)
{
    return provider == ResponseAssistantProvider::openAI
        && openAIResponseAssistantModelFromRawValue(openAIModel).has_value();
}

QString AssistantPaneTexts::doubleClickCaption(bool available)
{
    if (available)
        return QStringLiteral(
            "After your main answer, a separate pass can add up to three useful bullets below it. "
            "Uses the same model and Fast mode setting, with an additional API charge. A new "
            "generation cancels the pending addition.");
    return QStringLiteral("Available with OpenAI models. Select OpenAI above to use Double Click.");
}

bool AssistantPaneTexts::doubleClickEffortEnabled(bool available, bool doubleClickOn)
{
    return available && doubleClickOn;
}

const QString AssistantPaneTexts::outputShapeSection = QStringLiteral("Output shape defaults");
const QString AssistantPaneTexts::bulletCountTitle =
    QStringLiteral("M1 Answer / M3 Questions bullets");
const QString AssistantPaneTexts::wordMinTitle = QStringLiteral("Target words per bullet (min)");
const QString AssistantPaneTexts::wordMaxTitle = QStringLiteral("Target words per bullet (max)");
const QString AssistantPaneTexts::outputShapeCaption = QStringLiteral(
    "Word ranges are approximate defaults. Bullet count applies to M1 Answer and M3 Questions; M2 "
    "Coach defaults to Landing / Gap / Next move. Context packs and steering can change the "
    "output\u2019s shape and length.");
const QString AssistantPaneTexts::panelAppearanceSection = QStringLiteral("Panel appearance");
const QString AssistantPaneTexts::opacityTitle = QStringLiteral("Background opacity");
const QString AssistantPaneTexts::materialTitle = QStringLiteral("Material");
const QString AssistantPaneTexts::panelPositionCaption =
    QStringLiteral("Click and hold anywhere on the panel to drag it. Position persists across "
                   "triggers. Use the button below to reset.");
const QString AssistantPaneTexts::resetPanelButton = QStringLiteral("Reset panel to top center");

AssistantPaneTexts::WordRange AssistantPaneTexts::wordMinWrite(double value, WordRange stored)
{
    const qint64 minimum = PaneValues::sliderValue(value, 1);
    return {minimum, std::max(stored.maximum, minimum)};
}

qint64 AssistantPaneTexts::wordMaxWrite(double value, WordRange stored)
{
    return std::max(PaneValues::sliderValue(value, 1), stored.minimum);
}

QString AssistantPaneTexts::countLabel(qint64 value)
{
    return QString::number(value);
}

int AssistantPaneTexts::opacityPosition(double opacity)
{
    if (!std::isfinite(opacity))
        return opacityHighestPosition;
    return int(std::clamp<double>(std::round(opacity * 20), opacityLowestPosition,
                                  opacityHighestPosition));
}

double AssistantPaneTexts::opacityWrite(int position)
{
    return double(std::clamp(position, opacityLowestPosition, opacityHighestPosition)) / 20.0;
}

QString AssistantPaneTexts::opacityLabel(double opacity)
{
    return QString::asprintf("%.0f%%", opacity * 100);
}

QString AssistantPaneTexts::sharedInstructionsSection(const QString &storedProfileID)
{
    return QStringLiteral("Shared instructions: ")
        + ResponseAssistantProfile::profile(storedProfileID).name;
}

const QString AssistantPaneTexts::sharedInstructionsCaption = QStringLiteral(
    "Customize voice, tone, and guidance shared by Answer, Coach, and Questions for this version. "
    "Leave blank to use its built-in defaults. Each version keeps its own custom instructions. "
    "Action privacy and factuality rules remain app-owned.");
const QString AssistantPaneTexts::loadBuiltInButton = QStringLiteral("Load built-in into editor");
const QString AssistantPaneTexts::useBuiltInButton =
    QStringLiteral("Use built-in (clear override)");
const QString AssistantPaneTexts::legacySection = QStringLiteral("Legacy prompt migration");
const QString AssistantPaneTexts::legacyCaption = QStringLiteral(
    "Generation is paused because a custom whole-profile prompt cannot be safely reinterpreted as "
    "shared instructions. It is preserved below until you explicitly reset it.");
const QString AssistantPaneTexts::legacyResetButton =
    QStringLiteral("Reset legacy whole prompt and enable M1/M2/M3");

const QString AssistantPaneTexts::shortcutsSection = QStringLiteral("Shortcuts");
const QString AssistantPaneTexts::resetShortcutsButton = QStringLiteral("Reset all to defaults");

const QList<AssistantPaneTexts::ShortcutRow> &AssistantPaneTexts::shortcutRows()
{
    // The names are the registry's; the titles are longer than its descriptions.
    static const QList<ShortcutRow> rows {
        {QStringLiteral("M1 Answer"), QStringLiteral("responseAssistantTrigger")},
        {QStringLiteral("M2 Coach"), QStringLiteral("responseAssistantSecondaryAction")},
        {QStringLiteral("M3 Questions"), QStringLiteral("responseAssistantTertiaryAction")},
        {QStringLiteral("Previous generation"),
         QStringLiteral("responseAssistantPreviousGeneration")},
        {QStringLiteral("Next generation / Latest"),
         QStringLiteral("responseAssistantNextGeneration")},
        {QStringLiteral("Scroll response up"), QStringLiteral("responseAssistantScrollUp")},
        {QStringLiteral("Scroll response down"), QStringLiteral("responseAssistantScrollDown")},
        {QStringLiteral("Steer this meeting"), QStringLiteral("responseAssistantSteering")},
        {QStringLiteral("Collapse panel (Esc also works when panel is focused)"),
         QStringLiteral("responseAssistantCollapse")},
    };
    return rows;
}

QStringList AssistantPaneTexts::shortcutNames()
{
    QStringList names;
    for (const ShortcutRow &row : shortcutRows())
        names << row.name;
    return names;
}

namespace {

QString defaultText(const ShortcutRegistry &registry, int row)
{
    const std::optional<QKeyCombination> combination =
        registry.defaultCombination(AssistantPaneTexts::shortcutRows().at(row).name);
    const std::optional<QString> text =
        combination ? KeyCombinationText::format(*combination) : std::nullopt;
    return text.value_or(QStringLiteral("none"));
}

} // namespace

QString AssistantPaneTexts::actionShortcutsCaption(const ShortcutRegistry &registry)
{
    return QStringLiteral("Each action sees the same profile context, transcript, and meeting "
                          "thread. Defaults ")
        + defaultText(registry, 0) + QStringLiteral(" / ") + defaultText(registry, 1)
        + QStringLiteral(" / ") + defaultText(registry, 2) + u'.';
}

QString AssistantPaneTexts::steeringShortcutCaption(const ShortcutRegistry &registry)
{
    // Ctrl+Return is the steering drawer's own send key.
    return defaultText(registry, 7)
        + QStringLiteral(" opens a text drawer. Ctrl+Return adds direction silently to this "
                         "meeting; your next M1/M2/M3 generation uses it. Escape closes without "
                         "sending.");
}

QString AssistantPaneTexts::pagingShortcutsCaption(const ShortcutRegistry &registry)
{
    return QStringLiteral("Previous/Next pages through up to 20 completed generations from this "
                          "recording without calling the model. Scroll moves about one visible "
                          "page with overlap. Defaults ")
        + defaultText(registry, 3) + QStringLiteral(" / ") + defaultText(registry, 4)
        + QStringLiteral(", ") + defaultText(registry, 5) + QStringLiteral(" / ")
        + defaultText(registry, 6) + QStringLiteral(" (collapse ") + defaultText(registry, 8)
        + QStringLiteral(").");
}

const QString AssistantPaneTexts::diagnosticsSection = QStringLiteral("Diagnostics");
const QString AssistantPaneTexts::journalTitle = QStringLiteral("Trigger journal");
const QString AssistantPaneTexts::journalCaption =
    QStringLiteral("Every response is saved locally to a JSON file for offline analysis. Never "
                   "leaves your disk.");
const QString AssistantPaneTexts::openJournalButton = QStringLiteral("Open in File Manager");

} // namespace quenrow
