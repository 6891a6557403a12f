#include "settings/AssistantPaneTexts.h"

#include "assistant/ResponseAssistantProfile.h"
#include "settings/PaneValues.h"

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
    const SliderRange r = range(slider);
    return PaneValues::sliderValue(value, double(r.step), std::pair(r.minimum, r.maximum));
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

} // namespace quenrow
