#pragma once

#include "preferences/ResponseAssistantProvider.h"
#include "settings/ui/APIKeySheet.h"
#include "settings/ui/SettingsPane.h"

#include <QPointer>
#include <QStringList>

#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QVBoxLayout;

namespace quenrow {

class FileReveal;
class NotificationHub;
class ResponseAssistantFontSizeControl;
class ResponseAssistantKeychain;
class ResponseAssistantProfileBindingStore;
class ResponseAssistantProfilePicker;
class SegmentedPicker;
class ShortcutRecorder;
class ShortcutRegistry;

// The AI Response Assistant category: switching the assistant on, the provider
// and its API key in the keyring, the profile and its context folder, the model,
// Fast mode, the transcript window, the answer panel's width and font size, and
// the pre-warm, the response effort and Double Click, the answers' shape, the
// panel's look and place, the shared instructions and a legacy prompt, the
// assistant's shortcuts and the trigger journal. The key row follows the selected provider's key
// store, whose answer may arrive after the pane is shown. Main thread only.
class AIAssistantPane : public SettingsPane
{
    Q_OBJECT

public:
    // The process's two key stores, one per provider.
    struct KeyStores
    {
        ResponseAssistantKeychain &anthropic;
        ResponseAssistantKeychain &openAI;
    };

    // Without a shortcut registry the pane has no Shortcuts section.
    AIAssistantPane(UserPreferences &preferences, KeyStores keys,
                    ResponseAssistantProfileBindingStore &bindingStore, FileReveal &reveal,
                    ShortcutRegistry *shortcuts, NotificationHub &notifications,
                    QWidget *parent = nullptr);
    ~AIAssistantPane() override;

    // In display order.
    QList<QGroupBox *> sections() const { return m_sections; }

    QCheckBox *enableToggle() const { return m_enable; }
    QComboBox *providerPicker() const { return m_provider; }
    QGroupBox *keySection() const { return m_keySection; }
    QLabel *keyStatus() const { return m_keyStatus; }
    QPushButton *setKeyButton() const { return m_setKey; }
    QPushButton *clearKeyButton() const { return m_clearKey; }
    QLabel *keyCaption() const { return m_keyCaption; }
    // Absent until the key sheet was first opened.
    APIKeySheet *keySheet() const { return m_sheet; }

    ResponseAssistantProfilePicker *profilePicker() const { return m_profilePicker; }
    QPushButton *openContextFolderButton() const { return m_openContextFolder; }
    QPushButton *guideButton() const { return m_guide; }
    QLabel *versionCaption() const { return m_versionCaption; }
    QLabel *recordingLine() const { return m_recordingLine; }
    // One label per action shown, "M1 Answer" first.
    QList<QLabel *> actionLabels() const { return m_actionLabels; }

    QComboBox *anthropicModelPicker() const { return m_anthropicModel; }
    QComboBox *openAIModelPicker() const { return m_openAIModel; }
    QLabel *modelNote() const { return m_modelNote; }
    QCheckBox *fastModeToggle() const { return m_fastMode; }
    QLabel *fastModeCaption() const { return m_fastModeCaption; }
    QLabel *transcriptWindowLabel() const { return m_transcriptWindowLabel; }
    QSlider *transcriptWindowSlider() const { return m_transcriptWindow; }
    QLabel *panelWidthLabel() const { return m_panelWidthLabel; }
    QSlider *panelWidthSlider() const { return m_panelWidth; }
    ResponseAssistantFontSizeControl *fontSizeControl() const { return m_fontSize; }
    QCheckBox *preWarmToggle() const { return m_preWarm; }

    QLabel *effortHint() const { return m_effortHint; }
    SegmentedPicker *effortPicker() const { return m_effort; }
    QLabel *effortCaption() const { return m_effortCaption; }
    QCheckBox *doubleClickToggle() const { return m_doubleClick; }
    QLabel *doubleClickCaption() const { return m_doubleClickCaption; }
    SegmentedPicker *doubleClickEffortPicker() const { return m_doubleClickEffort; }

    QLabel *bulletCountLabel() const { return m_bulletCountLabel; }
    QSpinBox *bulletCountBox() const { return m_bulletCount; }
    QLabel *wordMinLabel() const { return m_wordMinLabel; }
    QSlider *wordMinSlider() const { return m_wordMin; }
    QLabel *wordMaxLabel() const { return m_wordMaxLabel; }
    QSlider *wordMaxSlider() const { return m_wordMax; }
    QLabel *opacityLabel() const { return m_opacityLabel; }
    QSlider *opacitySlider() const { return m_opacity; }
    SegmentedPicker *materialPicker() const { return m_material; }
    QPushButton *resetPanelButton() const { return m_resetPanel; }

    QGroupBox *sharedInstructionsSection() const { return m_sharedSection; }
    QPlainTextEdit *sharedInstructionsEditor() const { return m_sharedEditor; }
    QPushButton *loadBuiltInButton() const { return m_loadBuiltIn; }
    QPushButton *useBuiltInButton() const { return m_useBuiltIn; }
    // Hidden, its editor empty, while no legacy prompt is stored.
    QGroupBox *legacySection() const { return m_legacySection; }
    QPlainTextEdit *legacyEditor() const { return m_legacyEditor; }
    QPushButton *legacyResetButton() const { return m_legacyReset; }

    // Absent without a shortcut registry.
    QGroupBox *shortcutsSection() const { return m_shortcutsSection; }
    QList<ShortcutRecorder *> shortcutRecorders() const { return m_recorders; }
    // The three captions, in display order.
    QList<QLabel *> shortcutCaptions() const { return m_shortcutCaptions; }
    QPushButton *resetShortcutsButton() const { return m_resetShortcuts; }
    QPushButton *openJournalButton() const { return m_openJournal; }

    // Opens the key sheet for the selected provider.
    void showKeySheet();
    // Removes the selected provider's key; a refusal shows as the key staying set.
    void clearKey();
    // Creates the profile's context folder when missing and opens it in the file
    // manager; a failure goes to the console only.
    void openContextFolder(const QString &profileID);
    // Shows the context authoring guide selected in the file manager; nothing
    // happens when it is not installed.
    void revealGuide();
    // Clears the answer panel's stored place and tells an open panel to move back.
    void resetPanelPosition();
    // Creates the journal folder when missing and opens it in the file manager; a
    // folder that cannot be made is passed over in silence.
    void openJournal();
    // Where revealGuide() looks; the installed places unless set.
    void setGuideFolders(const QStringList &folders) { m_guideFolders = folders; }

protected:
    void refresh() override;
    void showEvent(QShowEvent *event) override;

private:
    QGroupBox *buildEnable();
    QGroupBox *buildProvider();
    QGroupBox *buildKey();
    QGroupBox *buildProfile();
    QGroupBox *buildBehavior();
    QGroupBox *buildSpeed();
    QGroupBox *buildDoubleClick();
    QGroupBox *buildOutputShape();
    QGroupBox *buildPanelAppearance();
    QGroupBox *buildSharedInstructions();
    QGroupBox *buildLegacyPrompt();
    QGroupBox *buildShortcuts();
    QGroupBox *buildDiagnostics();
    void refreshEffort();
    void refreshShapeAndPanel();
    void refreshInstructions();
    void writeWordMin(int position);
    void writeWordMax(int position);
    QGroupBox *section(const QString &title);

    ResponseAssistantKeychain &keychain(ResponseAssistantProvider provider) const;
    // Asks the selected store again (one of the moments the status is read) and shows it.
    void readKeyStatus();
    void showKeyStatus();
    void saveKey();
    void closeKeySheet();
    void showRecordingLine();
    void showActions(const QString &profileID);

    KeyStores m_keys;
    ResponseAssistantProfileBindingStore &m_bindingStore;
    FileReveal &m_reveal;
    ShortcutRegistry *m_shortcuts;
    NotificationHub &m_notifications;
    std::optional<QStringList> m_guideFolders;
    // The provider whose status the key row last read.
    std::optional<ResponseAssistantProvider> m_readProvider;
    QString m_actionsProfileID;

    QList<QGroupBox *> m_sections;
    QCheckBox *m_enable = nullptr;
    QComboBox *m_provider = nullptr;
    QGroupBox *m_keySection = nullptr;
    QLabel *m_keyStatus = nullptr;
    QPushButton *m_setKey = nullptr;
    QPushButton *m_clearKey = nullptr;
    QLabel *m_keyCaption = nullptr;
    QPointer<APIKeySheet> m_sheet;

    ResponseAssistantProfilePicker *m_profilePicker = nullptr;
    QPushButton *m_openContextFolder = nullptr;
    QPushButton *m_guide = nullptr;
    QLabel *m_versionCaption = nullptr;
    QLabel *m_recordingLine = nullptr;
    QVBoxLayout *m_actions = nullptr;
    QList<QLabel *> m_actionLabels;

    QStackedWidget *m_modelPickers = nullptr;
    QComboBox *m_anthropicModel = nullptr;
    QComboBox *m_openAIModel = nullptr;
    QLabel *m_modelNote = nullptr;
    QCheckBox *m_fastMode = nullptr;
    QLabel *m_fastModeCaption = nullptr;
    QLabel *m_transcriptWindowLabel = nullptr;
    QSlider *m_transcriptWindow = nullptr;
    QLabel *m_panelWidthLabel = nullptr;
    QSlider *m_panelWidth = nullptr;
    ResponseAssistantFontSizeControl *m_fontSize = nullptr;
    QCheckBox *m_preWarm = nullptr;

    QLabel *m_effortHint = nullptr;
    SegmentedPicker *m_effort = nullptr;
    QLabel *m_effortCaption = nullptr;
    QCheckBox *m_doubleClick = nullptr;
    QLabel *m_doubleClickCaption = nullptr;
    SegmentedPicker *m_doubleClickEffort = nullptr;

    QLabel *m_bulletCountLabel = nullptr;
    QSpinBox *m_bulletCount = nullptr;
    QLabel *m_wordMinLabel = nullptr;
    QSlider *m_wordMin = nullptr;
    QLabel *m_wordMaxLabel = nullptr;
    QSlider *m_wordMax = nullptr;
    QLabel *m_opacityLabel = nullptr;
    QSlider *m_opacity = nullptr;
    SegmentedPicker *m_material = nullptr;
    QPushButton *m_resetPanel = nullptr;

    QGroupBox *m_sharedSection = nullptr;
    QPlainTextEdit *m_sharedEditor = nullptr;
    QPushButton *m_loadBuiltIn = nullptr;
    QPushButton *m_useBuiltIn = nullptr;
    QGroupBox *m_legacySection = nullptr;
    QPlainTextEdit *m_legacyEditor = nullptr;
    QPushButton *m_legacyReset = nullptr;

    QGroupBox *m_shortcutsSection = nullptr;
    QList<ShortcutRecorder *> m_recorders;
    QList<QLabel *> m_shortcutCaptions;
    QPushButton *m_resetShortcuts = nullptr;
    QPushButton *m_openJournal = nullptr;
};

} // namespace quenrow
