#pragma once

#include "assistant/ResponseAssistantKeychain.h"
#include "preferences/OpenAIResponseAssistantModel.h"
#include "preferences/PanelMaterial.h"
#include "preferences/ResponseAssistantDoubleClickEffort.h"
#include "preferences/ResponseAssistantModel.h"
#include "preferences/ResponseAssistantProvider.h"
#include "preferences/ResponseEffort.h"
#include "settings/PaneValues.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quenrow {

class ShortcutRegistry;

// The texts, resolved models, enable rules and slider rules of the AI Response
// Assistant pane.
class AssistantPaneTexts
{
public:
    // What the key row says about the selected provider's key.
    enum class KeyState {
        checking, // the keyring has not answered yet
        stored,
        missing,
        unavailable, // no keyring running, or it stayed locked
    };

    enum class Slider { transcriptWindowMinutes, panelWidth, fontSize };
    using SliderRange = quenrow::SliderRange;

    static const QString title;
    static const QString subtitle;

    static const QString enableSection;
    static const QString providerSection;
    static const QString profileSection;
    static const QString behaviorSection;
    static const QString speedSection;

    static const QString enableTitle;
    static const QString enableCaption;
    static const QString providerTitle;

    static const QString setButton;
    static const QString replaceButton;
    static const QString clearButton;

    static const QString activeProfileTitle;
    static const QString profileCaption;
    static const QString openContextFolderButton;
    static const QString contextFolderFailedPrefix;
    static const QString guideButton;
    static const QString guideHelp;
    static const QString dropCaption;

    static const QString modelTitle;
    static const QString fastModeTitle;
    static const QString transcriptWindowTitle;
    static const QString panelWidthTitle;
    static const QString panelWidthCaption;
    static const QString fontSizeTitle;
    static const QString fontSizeReset;
    static const QString fontSizeResetHelp;
    static const QString fontSizeResetAccessibleName;
    static const QString fontSizeAccessibleName;
    static const QString fontSizeCaption;
    static const QString preWarmTitle;
    static const QString preWarmCaption;

    static const QString sheetSave;
    static const QString sheetCancel;

    // The key row's header: "Anthropic API key".
    static QString keySection(ResponseAssistantProvider provider);
    // Where the provider hands out keys.
    static QString keyPage(ResponseAssistantProvider provider);
    static QString keyCaption(ResponseAssistantProvider provider);
    // The text every secret key of the provider begins with.
    static QString keyPrefix(ResponseAssistantProvider provider);
    // The prefix and an ellipsis: the sheet field's placeholder.
    static QString keyPlaceholder(ResponseAssistantProvider provider);
    // Markdown: the prefix shows in code style.
    static QString sheetCaption(ResponseAssistantProvider provider);

    // A read on its way counts as checking only while the keyring's answer is unknown.
    static KeyState keyState(ResponseAssistantKeychain::Status status, bool reading);
    static QString keyStatus(KeyState state);
    // "Set…" or "Replace…"; "Clear" is offered only with a stored key.
    static QString keyButton(KeyState state);
    static bool offersClear(KeyState state);

    // "Unavailable profile (<id>)"; none when `id` names a built-in profile.
    static std::optional<QString> unavailableProfile(const QString &id);
    // The version caption of the shown profile.
    static QString versionCaption(const QString &shownProfileID);
    // "Next recording: …", with the profile bound to the recording in progress first.
    static QString recordingLine(const std::optional<QString> &boundProfileID,
                                 const QString &selectedProfileID);

    // Stored model ids that match no case resolve to the list's default.
    static ResponseAssistantModel resolvedAnthropicModel(const QString &id);
    static OpenAIResponseAssistantModel resolvedOpenAIModel(const QString &id);
    // The note under the model picker; none for a model without one.
    static std::optional<QString> modelNote(ResponseAssistantProvider provider,
                                            const QString &anthropicModel,
                                            const QString &openAIModel);
    // Markdown.
    static QString fastModeCaption(ResponseAssistantProvider provider,
                                   const QString &anthropicModel);
    // Whether the Fast mode toggle can be used; disabling never changes the stored value.
    static bool fastModeAvailable(ResponseAssistantProvider provider,
                                  const QString &anthropicModel);

    static SliderRange range(Slider slider);
    // What moving `slider` to `value` (in the setting's own units) stores: whole
    // steps, held inside the range.
    static qint64 sliderWrite(Slider slider, double value);
    // "12 min", "480 pt".
    static QString minutesLabel(qint64 minutes);
    static QString pointsLabel(qint64 points);
    // "17 points": the font slider's accessible value.
    static QString pointsAccessibleValue(qint64 points);
    static constexpr qint64 defaultFontSize = 17;

    // Response effort and Double Click.
    static const QString effortTitle;
    static const QString doubleClickSection;
    static const QString doubleClickTitle;
    static const QString doubleClickEffortTitle;
    static const QString doubleClickEffortCaption;
    // The value beside "Response effort": the reasoning value for OpenAI, the
    // time to first token otherwise.
    static QString effortHint(ResponseAssistantProvider provider, ResponseEffort effort,
                              const QString &openAIModel);
    // Markdown, before its "~" are escaped: what the tier puts on the wire.
    static QString effortCaption(ResponseAssistantProvider provider, ResponseEffort effort,
                                 const QString &openAIModel, bool fastMode);
    // OpenAI with exactly one of the offered model ids.
    static bool doubleClickAvailable(ResponseAssistantProvider provider,
                                     const QString &openAIModel);
    static QString doubleClickCaption(bool available);
    static bool doubleClickEffortEnabled(bool available, bool doubleClickOn);

    // Output shape and panel appearance.
    static const QString outputShapeSection;
    static const QString bulletCountTitle;
    static const QString wordMinTitle;
    static const QString wordMaxTitle;
    static const QString outputShapeCaption;
    static const QString panelAppearanceSection;
    static const QString opacityTitle;
    static const QString materialTitle;
    static const QString panelPositionCaption;
    static const QString resetPanelButton;
    static constexpr qint64 bulletCountMinimum = 3;
    static constexpr qint64 bulletCountMaximum = 7;
    static constexpr qint64 wordMinLowest = 8;
    static constexpr qint64 wordMinHighest = 30;
    static constexpr qint64 wordMaxLowest = 10;
    static constexpr qint64 wordMaxHighest = 40;
    // The opacity slider moves in twentieths: 10 is 0.5, 20 is fully opaque.
    static constexpr int opacityLowestPosition = 10;
    static constexpr int opacityHighestPosition = 20;
    struct WordRange
    {
        qint64 minimum;
        qint64 maximum;
        bool operator==(const WordRange &) const = default;
    };
    // What moving the minimum slider to `value` stores: the whole number, and the
    // maximum raised to it when it was lower. Lowering never touches the maximum.
    static WordRange wordMinWrite(double value, WordRange stored);
    // The maximum never goes below the stored minimum.
    static qint64 wordMaxWrite(double value, WordRange stored);
    // "%lld" of the stored count, as it is, also outside the slider's range.
    static QString countLabel(qint64 value);
    static int opacityPosition(double opacity);
    static double opacityWrite(int position);
    // "85%".
    static QString opacityLabel(double opacity);

    // Shared instructions and the legacy prompt.
    // "Shared instructions: " and the name of the profile the stored id resolves to.
    static QString sharedInstructionsSection(const QString &storedProfileID);
    static const QString sharedInstructionsCaption;
    static const QString loadBuiltInButton;
    static const QString useBuiltInButton;
    static const QString legacySection;
    static const QString legacyCaption;
    static const QString legacyResetButton;

    // The assistant's shortcuts.
    static const QString shortcutsSection;
    static const QString resetShortcutsButton;
    struct ShortcutRow
    {
        QString title;
        QString name;
    };
    // The nine rows in display order, which is also the reset's order.
    static const QList<ShortcutRow> &shortcutRows();
    static QStringList shortcutNames();
    // The three captions, from the registry's default combinations, never from the
    // recorded ones.
    static QString actionShortcutsCaption(const ShortcutRegistry &registry);
    static QString steeringShortcutCaption(const ShortcutRegistry &registry);
    static QString pagingShortcutsCaption(const ShortcutRegistry &registry);

    // The trigger journal.
    static const QString diagnosticsSection;
    static const QString journalTitle;
    static const QString journalCaption;
    static const QString openJournalButton;

    AssistantPaneTexts() = delete;
};

} // namespace quenrow
