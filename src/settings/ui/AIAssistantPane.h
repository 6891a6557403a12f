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
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace quenrow {

class FileReveal;
class ResponseAssistantFontSizeControl;
class ResponseAssistantKeychain;
class ResponseAssistantProfileBindingStore;
class ResponseAssistantProfilePicker;

// The AI Response Assistant category: switching the assistant on, the provider
// and its API key in the keyring, the profile and its context folder, the model,
// Fast mode, the transcript window, the answer panel's width and font size, and
// the pre-warm. The key row follows the selected provider's key store, whose
// answer may arrive after the pane is shown. Main thread only.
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

    AIAssistantPane(UserPreferences &preferences, KeyStores keys,
                    ResponseAssistantProfileBindingStore &bindingStore, FileReveal &reveal,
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
};

} // namespace quenrow
