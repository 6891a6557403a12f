/*
 * Builds the assistant page as a column of group boxes and keeps its controls in step with the
 * stored preferences. The constructor builds the widgets, then connects the key and binding
 * stores, then starts refreshing; that order matters because refresh() uses the widgets without
 * null checks. A user's change goes from a widget signal to a preference setter, and refresh()
 * reads the preferences back into the controls. The key row has its own path: readKeyStatus() asks
 * the selected provider's store, showKeyStatus() paints what the store reports, and a store's
 * later answer repaints the row.
 */
#include "settings/ui/AIAssistantPane.h"

#include "assistant/ResponseAssistantKeychain.h"
#include "assistant/ResponseAssistantProfile.h"
#include "assistant/ResponseAssistantProfileBindingStore.h"
#include "base/Console.h"
#include "base/FileSystemError.h"
#include "platform/files/FileReveal.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/paths/DataFolders.h"
#include "platform/shortcuts/ShortcutRegistry.h"
#include "platform/shortcuts/ui/ShortcutRecorder.h"
#include "preferences/UserPreferences.h"
#include "settings/AssistantPaneTexts.h"
#include "settings/ContextAuthoringGuide.h"
#include "settings/PaneValues.h"
#include "settings/ui/APIKeySheet.h"
#include "settings/ui/PaneScaffold.h"
#include "settings/ui/PaneWidgets.h"
#include "settings/ui/ResponseAssistantFontSizeControl.h"
#include "settings/ui/ResponseAssistantProfilePicker.h"
#include "settings/ui/SegmentedPicker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace quenrow {

namespace {

using Slider = AssistantPaneTexts::Slider;
using KeyState = AssistantPaneTexts::KeyState;

// The stored id picks its row; an id of no row shows no selection.
void selectData(QComboBox *box, const QString &id)
{
    PaneWidgets::setCurrentIndex(box, box->findData(id));
}

void setMarkdown(QLabel *label, const QString &text)
{
    const QString markdown = PaneValues::markdownCaption(text);
    // Compares the escaped text, because that is what the label was last given. Comparing the
    // unescaped text would differ whenever it holds a "~", and each refresh would set the label
    // again for nothing.
    if (label->text() != markdown)
        label->setText(markdown);
}

// Runs on its own; what the file manager answers is not examined.
QCoro::Task<> openInFileManager(FileReveal &reveal, QString folder)
{
    // The folder is a by-value parameter, so the coroutine keeps its own copy across the
    // suspension after the caller has returned. The FileReveal is a reference and has to live
    // until the call completes.
    co_await reveal.openFolder(folder);
}

QCoro::Task<> selectInFileManager(FileReveal &reveal, QString file)
{
    co_await reveal.revealItem(file);
}

} // namespace

// The key stores and the binding store are held by reference, so they must outlive the pane. A
// null shortcuts pointer is allowed and leaves the shortcuts section out.
AIAssistantPane::AIAssistantPane(UserPreferences &preferences, KeyStores keys,
                                 ResponseAssistantProfileBindingStore &bindingStore,
                                 FileReveal &reveal, ShortcutRegistry *shortcuts,
                                 NotificationHub &notifications, QWidget *parent)
    : SettingsPane(preferences, parent)
    , m_keys(keys)
    , m_bindingStore(bindingStore)
    , m_reveal(reveal)
    , m_shortcuts(shortcuts)
    , m_notifications(notifications)
{
    setObjectName(QStringLiteral("aiAssistantPane"));
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    // The builders run in the order written, which is also the order of the sections on the page.
    // buildShortcuts() can return null, hence the test before adding.
    for (QGroupBox *group :
         {buildEnable(), buildProvider(), buildKey(), buildProfile(), buildBehavior(), buildSpeed(),
          buildDoubleClick(), buildOutputShape(), buildPanelAppearance(), buildSharedInstructions(),
          buildLegacyPrompt(), buildShortcuts(), buildDiagnostics()}) {
        if (group)
            stack->addWidget(group);
    }

    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(
        new PaneScaffold(AssistantPaneTexts::title, AssistantPaneTexts::subtitle, content, this));

    // Either store may answer at any time; the row shows the selected one's answer.
    for (ResponseAssistantKeychain *store : {&m_keys.anthropic, &m_keys.openAI})
        connect(store, &ResponseAssistantKeychain::changed, this, &AIAssistantPane::showKeyStatus);
    connect(&m_bindingStore, &ResponseAssistantProfileBindingStore::currentChanged, this,
            &AIAssistantPane::showRecordingLine);
    startRefreshing();
}

AIAssistantPane::~AIAssistantPane() = default;

// Makes a group box with no parent and records it in m_sections in build order. It gets its owner
// when the constructor adds it to the page's layout, so a builder has to return the box it made.
// Sections whose title depends on the provider or profile pass an empty one and are titled by a
// refresh.
QGroupBox *AIAssistantPane::section(const QString &title)
{
    auto *group = new QGroupBox(title);
    m_sections << group;
    return group;
}

QGroupBox *AIAssistantPane::buildEnable()
{
    QGroupBox *group = section(AssistantPaneTexts::enableSection);
    auto *rows = new QVBoxLayout(group);
    m_enable = new QCheckBox(AssistantPaneTexts::enableTitle, group);
    m_enable->setObjectName(QStringLiteral("responseAssistantEnabled"));
    // The preference tells the rest of the app; the pane posts nothing itself.
    connect(m_enable, &QCheckBox::toggled, this,
            [this](bool on) { preferences().setResponseAssistantEnabled(on); });
    rows->addWidget(PaneWidgets::withCaption(
        m_enable, PaneWidgets::caption(AssistantPaneTexts::enableCaption, group), group));
    return group;
}

// Each row shows the display name and carries the raw value as item data. The raw value is what
// selectData() searches for and what the handler parses, so rows can be reordered or renamed
// without touching the stored setting.
QGroupBox *AIAssistantPane::buildProvider()
{
    QGroupBox *group = section(AssistantPaneTexts::providerSection);
    auto *form = new QFormLayout(group);
    m_provider = new QComboBox(group);
    m_provider->setObjectName(QStringLiteral("provider"));
    for (const ResponseAssistantProvider provider : allResponseAssistantProviders)
        m_provider->addItem(displayName(provider), rawValue(provider));
    // activated fires for a choice by the user and not for an index set in code, so selectData()
    // during a refresh cannot write a preference back.
    connect(m_provider, &QComboBox::activated, this, [this](int index) {
        const auto provider =
            responseAssistantProviderFromRawValue(m_provider->itemData(index).toString());
        if (!provider)
            return;
        preferences().setResponseAssistantProvider(*provider);
        // The preference is set first because readKeyStatus() takes the provider from it. This
        // call also records the provider in m_readProvider, so a later refresh only repaints the
        // key row instead of asking the store again.
        readKeyStatus();
    });
    form->addRow(AssistantPaneTexts::providerTitle, m_provider);
    return group;
}

// Creates the row empty: the section title, status, button text and caption all depend on the
// provider or its key state, and showKeyStatus() fills them in. It also hides the clear button
// when the state does not offer clearing.
QGroupBox *AIAssistantPane::buildKey()
{
    m_keySection = section(QString());
    m_keySection->setObjectName(QStringLiteral("keySection"));
    auto *rows = new QVBoxLayout(m_keySection);
    auto *row = new QHBoxLayout;
    m_keyStatus = PaneWidgets::text(QString(), 12, QFont::Normal, m_keySection);
    m_keyStatus->setObjectName(QStringLiteral("keyStatus"));
    row->addWidget(m_keyStatus);
    row->addStretch(1);
    m_setKey = new QPushButton(m_keySection);
    m_setKey->setObjectName(QStringLiteral("setKey"));
    // In a dialog, an auto-default button can be triggered by Enter pressed in another control.
    // Turning it off keeps that key from opening the key sheet; the pane's other push buttons do
    // the same for their own actions.
    m_setKey->setAutoDefault(false);
    connect(m_setKey, &QPushButton::clicked, this, &AIAssistantPane::showKeySheet);
    row->addWidget(m_setKey);
    m_clearKey = new QPushButton(AssistantPaneTexts::clearButton, m_keySection);
    m_clearKey->setObjectName(QStringLiteral("clearKey"));
    m_clearKey->setAutoDefault(false);
    connect(m_clearKey, &QPushButton::clicked, this, &AIAssistantPane::clearKey);
    row->addWidget(m_clearKey);
    rows->addLayout(row);
    m_keyCaption = PaneWidgets::caption(QString(), m_keySection);
    m_keyCaption->setObjectName(QStringLiteral("keyCaption"));
    m_keyCaption->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows->addWidget(m_keyCaption);
    return m_keySection;
}

// Lays out the fixed parts of the profile section. The version caption, the recording line and the
// action list depend on the selected profile, so they start empty and are filled by refresh(),
// showRecordingLine() and showActions().
QGroupBox *AIAssistantPane::buildProfile()
{
    QGroupBox *group = section(AssistantPaneTexts::profileSection);
    auto *rows = new QVBoxLayout(group);
    rows->setSpacing(8);

    m_profilePicker = new ResponseAssistantProfilePicker(group);
    connect(m_profilePicker, &ResponseAssistantProfilePicker::chosen, this,
            [this](const QString &id) { preferences().setResponseAssistantActiveProfileID(id); });
    rows->addWidget(m_profilePicker);
    rows->addWidget(PaneWidgets::caption(AssistantPaneTexts::profileCaption, group));

    auto *buttons = new QHBoxLayout;
    m_openContextFolder = new QPushButton(AssistantPaneTexts::openContextFolderButton, group);
    m_openContextFolder->setObjectName(QStringLiteral("openContextFolder"));
    m_openContextFolder->setAutoDefault(false);
    // The id is read at the click rather than captured when the button is built, so the folder
    // opened belongs to the profile selected at that moment.
    connect(m_openContextFolder, &QPushButton::clicked, this,
            [this] { openContextFolder(preferences().responseAssistantActiveProfileID()); });
    buttons->addWidget(m_openContextFolder);
    m_guide = new QPushButton(AssistantPaneTexts::guideButton, group);
    m_guide->setObjectName(QStringLiteral("contextGuide"));
    m_guide->setAutoDefault(false);
    m_guide->setToolTip(AssistantPaneTexts::guideHelp);
    connect(m_guide, &QPushButton::clicked, this, &AIAssistantPane::revealGuide);
    buttons->addWidget(m_guide);
    buttons->addStretch(1);
    rows->addLayout(buttons);

    m_versionCaption = PaneWidgets::caption(QString(), group);
    m_versionCaption->setObjectName(QStringLiteral("versionCaption"));
    rows->addWidget(m_versionCaption);
    m_recordingLine = PaneWidgets::secondaryText(QString(), 11, group);
    m_recordingLine->setObjectName(QStringLiteral("recordingLine"));
    PaneWidgets::setMonospaced(m_recordingLine, 11);
    PaneWidgets::setColour(m_recordingLine, PaneWidgets::secondary(group));
    m_recordingLine->setWordWrap(true);
    rows->addWidget(m_recordingLine);

    m_actions = new QVBoxLayout;
    m_actions->setSpacing(6);
    rows->addLayout(m_actions);
    rows->addWidget(PaneWidgets::caption(AssistantPaneTexts::dropCaption, group));
    return group;
}

QGroupBox *AIAssistantPane::buildBehavior()
{
    QGroupBox *group = section(AssistantPaneTexts::behaviorSection);
    auto *rows = new QVBoxLayout(group);
    rows->setSpacing(10);

    // One picker per provider; each keeps its own stored model. A stack swaps
    // them without changing the row's size.
    auto *model = new QVBoxLayout;
    model->setSpacing(2);
    auto *pickerRow = new QHBoxLayout;
    pickerRow->addWidget(new QLabel(AssistantPaneTexts::modelTitle, group));
    m_modelPickers = new QStackedWidget(group);
    m_anthropicModel = new QComboBox(m_modelPickers);
    m_anthropicModel->setObjectName(QStringLiteral("anthropicModel"));
    for (const ResponseAssistantModel entry : allResponseAssistantModels)
        m_anthropicModel->addItem(displayName(entry), rawValue(entry));
    // The setter takes the raw model string, so no parsing is needed here. A stored model that no
    // row carries leaves the picker without a selection, and the pane does not replace it until
    // the user picks a row.
    connect(m_anthropicModel, &QComboBox::activated, this, [this](int index) {
        preferences().setResponseAssistantModel(m_anthropicModel->itemData(index).toString());
    });
    m_modelPickers->addWidget(m_anthropicModel);
    m_openAIModel = new QComboBox(m_modelPickers);
    m_openAIModel->setObjectName(QStringLiteral("openAIModel"));
    for (const OpenAIResponseAssistantModel entry : allOpenAIResponseAssistantModels)
        m_openAIModel->addItem(displayName(entry), rawValue(entry));
    connect(m_openAIModel, &QComboBox::activated, this, [this](int index) {
        preferences().setResponseAssistantOpenAIModel(m_openAIModel->itemData(index).toString());
    });
    m_modelPickers->addWidget(m_openAIModel);
    pickerRow->addWidget(m_modelPickers, 1);
    model->addLayout(pickerRow);
    m_modelNote = PaneWidgets::caption(QString(), group);
    m_modelNote->setObjectName(QStringLiteral("modelNote"));
    model->addWidget(m_modelNote);
    rows->addLayout(model);

    m_fastMode = new QCheckBox(AssistantPaneTexts::fastModeTitle, group);
    m_fastMode->setObjectName(QStringLiteral("fastMode"));
    // toggled fires for changes made in code as well as for clicks. A refresh puts the stored
    // value into the box, so a signal it caused would only carry that same value back.
    connect(m_fastMode, &QCheckBox::toggled, this,
            [this](bool on) { preferences().setResponseAssistantFastMode(on); });
    m_fastModeCaption = PaneWidgets::markdownCaption(QString(), 11, group);
    m_fastModeCaption->setObjectName(QStringLiteral("fastModeCaption"));
    rows->addWidget(PaneWidgets::withCaption(m_fastMode, m_fastModeCaption, group));

    m_transcriptWindow = PaneWidgets::stepSlider(
        AssistantPaneTexts::range(Slider::transcriptWindowMinutes),
        [this](qint64 minutes) {
            preferences().setResponseAssistantTranscriptWindowMinutes(minutes);
        },
        group);
    m_transcriptWindow->setObjectName(QStringLiteral("transcriptWindow"));
    m_transcriptWindowLabel = PaneWidgets::valueLabel(group);
    m_transcriptWindowLabel->setObjectName(QStringLiteral("transcriptWindowValue"));
    rows->addLayout(PaneWidgets::sliderColumn(AssistantPaneTexts::transcriptWindowTitle, 12,
                                              m_transcriptWindowLabel, m_transcriptWindow, group));

    m_panelWidth = PaneWidgets::stepSlider(
        AssistantPaneTexts::range(Slider::panelWidth),
        [this](qint64 points) { preferences().setResponseAssistantPanelWidth(points); }, group);
    m_panelWidth->setObjectName(QStringLiteral("panelWidth"));
    m_panelWidthLabel = PaneWidgets::valueLabel(group);
    m_panelWidthLabel->setObjectName(QStringLiteral("panelWidthValue"));
    QVBoxLayout *width = PaneWidgets::sliderColumn(AssistantPaneTexts::panelWidthTitle, 12,
                                                   m_panelWidthLabel, m_panelWidth, group);
    width->addWidget(PaneWidgets::caption(AssistantPaneTexts::panelWidthCaption, group, 10));
    rows->addLayout(width);

    m_fontSize = new ResponseAssistantFontSizeControl(preferences(), group);
    rows->addWidget(m_fontSize);
    return group;
}

QGroupBox *AIAssistantPane::buildSpeed()
{
    QGroupBox *group = section(AssistantPaneTexts::speedSection);
    auto *rows = new QVBoxLayout(group);
    m_preWarm = new QCheckBox(AssistantPaneTexts::preWarmTitle, group);
    m_preWarm->setObjectName(QStringLiteral("preWarm"));
    connect(m_preWarm, &QCheckBox::toggled, this,
            [this](bool on) { preferences().setResponseAssistantPreWarm(on); });
    rows->addWidget(PaneWidgets::withCaption(
        m_preWarm, PaneWidgets::caption(AssistantPaneTexts::preWarmCaption, group), group));

    auto *effort = new QVBoxLayout;
    effort->setSpacing(4);
    auto *header = new QHBoxLayout;
    header->addWidget(new QLabel(AssistantPaneTexts::effortTitle, group));
    header->addStretch(1);
    m_effortHint = PaneWidgets::valueLabel(group);
    m_effortHint->setObjectName(QStringLiteral("effortHint"));
    header->addWidget(m_effortHint);
    effort->addLayout(header);
    QList<SegmentedPicker::Segment> tiers;
    for (const ResponseEffort tier : allResponseEfforts)
        tiers.append({displayLabel(tier), rawValue(tier)});
    m_effort = new SegmentedPicker(QString(), tiers, group);
    m_effort->setObjectName(QStringLiteral("effort"));
    connect(m_effort, &SegmentedPicker::chosen, this, [this](const QString &value) {
        // The picker speaks in strings, so the value is parsed back into a tier; one that does not
        // parse writes nothing.
        if (const std::optional<ResponseEffort> tier = responseEffortFromRawValue(value))
            preferences().setResponseAssistantEffort(*tier);
    });
    effort->addWidget(m_effort);
    m_effortCaption = PaneWidgets::markdownCaption(QString(), 11, group);
    m_effortCaption->setObjectName(QStringLiteral("effortCaption"));
    effort->addWidget(m_effortCaption);
    rows->addLayout(effort);
    return group;
}

// The checkbox and the effort picker store separate preferences. refreshEffort() disables them
// according to the provider and model but leaves their stored values in place, so the earlier
// choice is still there when Double Click becomes available again.
QGroupBox *AIAssistantPane::buildDoubleClick()
{
    QGroupBox *group = section(AssistantPaneTexts::doubleClickSection);
    auto *rows = new QVBoxLayout(group);
    m_doubleClick = new QCheckBox(AssistantPaneTexts::doubleClickTitle, group);
    m_doubleClick->setObjectName(QStringLiteral("doubleClick"));
    // A disabled box takes no clicks, so an unavailable Double Click keeps its stored value.
    connect(m_doubleClick, &QCheckBox::toggled, this,
            [this](bool on) { preferences().setResponseAssistantDoubleClickEnabled(on); });
    m_doubleClickCaption = PaneWidgets::caption(QString(), group);
    m_doubleClickCaption->setObjectName(QStringLiteral("doubleClickCaption"));
    rows->addWidget(PaneWidgets::withCaption(m_doubleClick, m_doubleClickCaption, group));
    QList<SegmentedPicker::Segment> efforts;
    for (const ResponseAssistantDoubleClickEffort effort : allResponseAssistantDoubleClickEfforts)
        efforts.append({displayName(effort), rawValue(effort)});
    m_doubleClickEffort =
        new SegmentedPicker(AssistantPaneTexts::doubleClickEffortTitle, efforts, group);
    m_doubleClickEffort->setObjectName(QStringLiteral("doubleClickEffort"));
    connect(m_doubleClickEffort, &SegmentedPicker::chosen, this, [this](const QString &value) {
        if (const auto effort = responseAssistantDoubleClickEffortFromRawValue(value))
            preferences().setResponseAssistantDoubleClickEffort(*effort);
    });
    rows->addWidget(m_doubleClickEffort);
    rows->addWidget(PaneWidgets::caption(AssistantPaneTexts::doubleClickEffortCaption, group));
    return group;
}

QGroupBox *AIAssistantPane::buildOutputShape()
{
    QGroupBox *group = section(AssistantPaneTexts::outputShapeSection);
    auto *rows = new QVBoxLayout(group);
    rows->setSpacing(10);

    auto *bullets = new QVBoxLayout;
    bullets->setSpacing(4);
    auto *header = new QHBoxLayout;
    header->addWidget(
        PaneWidgets::text(AssistantPaneTexts::bulletCountTitle, 12, QFont::Normal, group));
    header->addStretch(1);
    m_bulletCountLabel = PaneWidgets::valueLabel(group);
    m_bulletCountLabel->setObjectName(QStringLiteral("bulletCountValue"));
    header->addWidget(m_bulletCountLabel);
    m_bulletCount = new QSpinBox(group);
    m_bulletCount->setObjectName(QStringLiteral("bulletCount"));
    // The range is set before the signal is connected. setRange() can move the value into the
    // range and emit valueChanged, which would otherwise overwrite the stored count before the
    // first refresh reads it.
    m_bulletCount->setRange(int(AssistantPaneTexts::bulletCountMinimum),
                            int(AssistantPaneTexts::bulletCountMaximum));
    m_bulletCount->setAccessibleName(AssistantPaneTexts::bulletCountTitle);
    connect(m_bulletCount, &QSpinBox::valueChanged, this,
            [this](int value) { preferences().setResponseAssistantBulletCount(value); });
    header->addWidget(m_bulletCount);
    bullets->addLayout(header);
    rows->addLayout(bullets);

    auto *words = new QVBoxLayout;
    words->setSpacing(4);
    m_wordMin = new QSlider(Qt::Horizontal, group);
    m_wordMin->setObjectName(QStringLiteral("wordMin"));
    // Set before connecting: if the lowest value is above the slider's initial 0, setRange() moves
    // it and emits valueChanged. That would run writeWordMin(), whose refreshShapeAndPanel() uses
    // the maximum slider and the opacity controls, which do not exist yet.
    m_wordMin->setRange(int(AssistantPaneTexts::wordMinLowest),
                        int(AssistantPaneTexts::wordMinHighest));
    // The default page step of 10 would jump ten words on a click in the groove; with 1, such a
    // click moves a single word.
    m_wordMin->setPageStep(1);
    connect(m_wordMin, &QSlider::valueChanged, this, &AIAssistantPane::writeWordMin);
    m_wordMinLabel = PaneWidgets::valueLabel(group);
    m_wordMinLabel->setObjectName(QStringLiteral("wordMinValue"));
    words->addLayout(PaneWidgets::sliderColumn(AssistantPaneTexts::wordMinTitle, 12, m_wordMinLabel,
                                               m_wordMin, group));
    m_wordMax = new QSlider(Qt::Horizontal, group);
    m_wordMax->setObjectName(QStringLiteral("wordMax"));
    m_wordMax->setRange(int(AssistantPaneTexts::wordMaxLowest),
                        int(AssistantPaneTexts::wordMaxHighest));
    m_wordMax->setPageStep(1);
    connect(m_wordMax, &QSlider::valueChanged, this, &AIAssistantPane::writeWordMax);
    m_wordMaxLabel = PaneWidgets::valueLabel(group);
    m_wordMaxLabel->setObjectName(QStringLiteral("wordMaxValue"));
    words->addLayout(PaneWidgets::sliderColumn(AssistantPaneTexts::wordMaxTitle, 12, m_wordMaxLabel,
                                               m_wordMax, group));
    rows->addLayout(words);
    rows->addWidget(PaneWidgets::caption(AssistantPaneTexts::outputShapeCaption, group, 10));
    return group;
}

QGroupBox *AIAssistantPane::buildPanelAppearance()
{
    QGroupBox *group = section(AssistantPaneTexts::panelAppearanceSection);
    auto *rows = new QVBoxLayout(group);
    rows->setSpacing(10);
    m_opacity = new QSlider(Qt::Horizontal, group);
    m_opacity->setObjectName(QStringLiteral("panelOpacity"));
    // QSlider holds integers, so the opacity is handled as a position. opacityWrite() turns a
    // position into the stored value and opacityPosition() turns it back for
    // refreshShapeAndPanel(); both have to agree with the range set here.
    m_opacity->setRange(AssistantPaneTexts::opacityLowestPosition,
                        AssistantPaneTexts::opacityHighestPosition);
    m_opacity->setPageStep(1);
    connect(m_opacity, &QSlider::valueChanged, this, [this](int position) {
        preferences().setResponseAssistantPanelOpacity(AssistantPaneTexts::opacityWrite(position));
    });
    m_opacityLabel = PaneWidgets::valueLabel(group);
    m_opacityLabel->setObjectName(QStringLiteral("panelOpacityValue"));
    rows->addLayout(PaneWidgets::sliderColumn(AssistantPaneTexts::opacityTitle, 12, m_opacityLabel,
                                              m_opacity, group));

    QList<SegmentedPicker::Segment> materials;
    for (const PanelMaterial material : allPanelMaterials)
        materials.append({displayLabel(material), rawValue(material)});
    m_material = new SegmentedPicker(AssistantPaneTexts::materialTitle, materials, group);
    m_material->setObjectName(QStringLiteral("panelMaterial"));
    connect(m_material, &SegmentedPicker::chosen, this, [this](const QString &value) {
        if (const std::optional<PanelMaterial> material = panelMaterialFromRawValue(value))
            preferences().setResponseAssistantPanelMaterial(*material);
    });
    rows->addWidget(m_material);
    rows->addWidget(PaneWidgets::caption(AssistantPaneTexts::panelPositionCaption, group, 10));
    m_resetPanel = new QPushButton(AssistantPaneTexts::resetPanelButton, group);
    m_resetPanel->setObjectName(QStringLiteral("resetPanel"));
    m_resetPanel->setAutoDefault(false);
    connect(m_resetPanel, &QPushButton::clicked, this, &AIAssistantPane::resetPanelPosition);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_resetPanel);
    buttonRow->addStretch(1);
    rows->addLayout(buttonRow);
    return group;
}

// The editor holds the override for the selected profile, not the built-in text. Typing writes the
// override straight to the preferences, and the two buttons also write there and leave the editor
// alone; refreshInstructions() then copies the stored text into the editor when it differs.
QGroupBox *AIAssistantPane::buildSharedInstructions()
{
    m_sharedSection = section(QString());
    m_sharedSection->setObjectName(QStringLiteral("sharedInstructionsSection"));
    auto *rows = new QVBoxLayout(m_sharedSection);
    rows->setSpacing(6);
    rows->addWidget(
        PaneWidgets::caption(AssistantPaneTexts::sharedInstructionsCaption, m_sharedSection));
    m_sharedEditor = new QPlainTextEdit(m_sharedSection);
    m_sharedEditor->setObjectName(QStringLiteral("sharedInstructions"));
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(12);
    m_sharedEditor->setFont(font);
    m_sharedEditor->setMinimumHeight(120);
    m_sharedEditor->setMaximumHeight(260);
    m_sharedEditor->setAccessibleName(AssistantPaneTexts::sharedInstructionsSection(QString()));
    // Every edit is stored at once, under the id as stored (not the resolved one).
    connect(m_sharedEditor, &QPlainTextEdit::textChanged, this, [this] {
        preferences().setResponseAssistantSharedInstructionsOverride(
            m_sharedEditor->toPlainText(), preferences().responseAssistantActiveProfileID());
    });
    rows->addWidget(m_sharedEditor);
    auto *buttons = new QHBoxLayout;
    m_loadBuiltIn = new QPushButton(AssistantPaneTexts::loadBuiltInButton, m_sharedSection);
    m_loadBuiltIn->setObjectName(QStringLiteral("loadBuiltIn"));
    m_loadBuiltIn->setAutoDefault(false);
    connect(m_loadBuiltIn, &QPushButton::clicked, this, [this] {
        const QString id = preferences().responseAssistantActiveProfileID();
        preferences().setResponseAssistantSharedInstructionsOverride(
            ResponseAssistantProfile::profile(id).sharedInstructions, id);
    });
    buttons->addWidget(m_loadBuiltIn);
    buttons->addStretch(1);
    m_useBuiltIn = new QPushButton(AssistantPaneTexts::useBuiltInButton, m_sharedSection);
    m_useBuiltIn->setObjectName(QStringLiteral("useBuiltIn"));
    m_useBuiltIn->setAutoDefault(false);
    // Stores an empty override instead of a copy of the built-in text. A copy, as the other button
    // makes, is a snapshot: it stays as it was when the profile's own text changes.
    connect(m_useBuiltIn, &QPushButton::clicked, this, [this] {
        preferences().setResponseAssistantSharedInstructionsOverride(
            QString(), preferences().responseAssistantActiveProfileID());
    });
    buttons->addWidget(m_useBuiltIn);
    rows->addLayout(buttons);
    return m_sharedSection;
}

QGroupBox *AIAssistantPane::buildLegacyPrompt()
{
    m_legacySection = section(AssistantPaneTexts::legacySection);
    m_legacySection->setObjectName(QStringLiteral("legacyPromptSection"));
    auto *rows = new QVBoxLayout(m_legacySection);
    rows->setSpacing(6);
    QLabel *warning = PaneWidgets::caption(AssistantPaneTexts::legacyCaption, m_legacySection);
    PaneWidgets::setColour(warning, PaneWidgets::orange());
    rows->addWidget(warning);
    // Selectable and copyable; nothing typed here is kept.
    m_legacyEditor = new QPlainTextEdit(m_legacySection);
    m_legacyEditor->setObjectName(QStringLiteral("legacyPrompt"));
    m_legacyEditor->setReadOnly(true);
    // setReadOnly() resets the interaction flags itself, so these come after it; in the other
    // order keyboard selection would be lost.
    m_legacyEditor->setTextInteractionFlags(Qt::TextSelectableByMouse
                                            | Qt::TextSelectableByKeyboard);
    m_legacyEditor->setFrameShape(QFrame::NoFrame);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(11);
    m_legacyEditor->setFont(font);
    m_legacyEditor->setMinimumHeight(100);
    m_legacyEditor->setMaximumHeight(220);
    rows->addWidget(m_legacyEditor);
    m_legacyReset = new QPushButton(AssistantPaneTexts::legacyResetButton, m_legacySection);
    m_legacyReset->setObjectName(QStringLiteral("resetLegacyPrompt"));
    m_legacyReset->setAutoDefault(false);
    connect(m_legacyReset, &QPushButton::clicked, this,
            [this] { preferences().resetLegacyResponseAssistantPrompt(); });
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_legacyReset);
    buttonRow->addStretch(1);
    rows->addLayout(buttonRow);
    m_legacySection->hide();
    return m_legacySection;
}

QGroupBox *AIAssistantPane::buildShortcuts()
{
    if (!m_shortcuts)
        return nullptr;
    m_shortcutsSection = section(AssistantPaneTexts::shortcutsSection);
    m_shortcutsSection->setObjectName(QStringLiteral("assistantShortcuts"));
    auto *rows = new QVBoxLayout(m_shortcutsSection);
    const QList<AssistantPaneTexts::ShortcutRow> &table = AssistantPaneTexts::shortcutRows();
    // Takes a row by its index in the shared table, so the calls below depend on the table's order
    // and need at least nine rows: 0 to 2 come first, 3 to 7 after the divider, and 8 between the
    // last two captions.
    const auto addRecorder = [&](int index) {
        auto *recorder = new ShortcutRecorder(*m_shortcuts, table.at(index).name,
                                              table.at(index).title, m_shortcutsSection);
        m_recorders << recorder;
        rows->addWidget(recorder);
    };
    const auto addCaption = [&](const QString &text) {
        QLabel *label = PaneWidgets::caption(text, m_shortcutsSection);
        // A caption names keys, and characters such as "<" or "*" could otherwise be taken as
        // markup. Plain text shows them as they are.
        label->setTextFormat(Qt::PlainText);
        m_shortcutCaptions << label;
        rows->addWidget(label);
    };
    // The captions name the defaults, so they are written once.
    for (int i = 0; i < 3; ++i)
        addRecorder(i);
    addCaption(AssistantPaneTexts::actionShortcutsCaption(*m_shortcuts));
    auto *divider = new QFrame(m_shortcutsSection);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    rows->addWidget(divider);
    for (int i = 3; i < 8; ++i)
        addRecorder(i);
    addCaption(AssistantPaneTexts::steeringShortcutCaption(*m_shortcuts));
    addRecorder(8);
    addCaption(AssistantPaneTexts::pagingShortcutsCaption(*m_shortcuts));
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    m_resetShortcuts =
        new QPushButton(AssistantPaneTexts::resetShortcutsButton, m_shortcutsSection);
    m_resetShortcuts->setObjectName(QStringLiteral("resetAssistantShortcuts"));
    m_resetShortcuts->setAutoDefault(false);
    connect(m_resetShortcuts, &QPushButton::clicked, this,
            [this] { m_shortcuts->reset(AssistantPaneTexts::shortcutNames()); });
    buttonRow->addWidget(m_resetShortcuts);
    rows->addLayout(buttonRow);
    return m_shortcutsSection;
}

QGroupBox *AIAssistantPane::buildDiagnostics()
{
    QGroupBox *group = section(AssistantPaneTexts::diagnosticsSection);
    auto *row = new QHBoxLayout(group);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new QLabel(AssistantPaneTexts::journalTitle, group));
    texts->addWidget(PaneWidgets::caption(AssistantPaneTexts::journalCaption, group));
    row->addLayout(texts, 1);
    m_openJournal = new QPushButton(AssistantPaneTexts::openJournalButton, group);
    m_openJournal->setObjectName(QStringLiteral("openJournal"));
    m_openJournal->setAutoDefault(false);
    connect(m_openJournal, &QPushButton::clicked, this, &AIAssistantPane::openJournal);
    row->addWidget(m_openJournal);
    return group;
}

// Maps a provider to its store for the whole pane. A value other than openAI gets the Anthropic
// store, so a further provider needs its own branch here or its key would be read from and written
// to the wrong store.
ResponseAssistantKeychain &AIAssistantPane::keychain(ResponseAssistantProvider provider) const
{
    return provider == ResponseAssistantProvider::openAI ? m_keys.openAI : m_keys.anthropic;
}

// Asks for the key each time the application shows the pane. A spontaneous event comes from the
// window system, for instance when a minimised window is restored, and does not trigger another
// read.
void AIAssistantPane::showEvent(QShowEvent *event)
{
    if (!event->spontaneous())
        readKeyStatus();
    SettingsPane::showEvent(event);
}

// Asks the selected provider's store and repaints the row. The result of hasKey() is dropped,
// because showKeyStatus() takes the state from status() and isReading(); the call is made so that
// the store looks for the key. If the answer comes later, the store's changed signal repaints the
// row.
void AIAssistantPane::readKeyStatus()
{
    const ResponseAssistantProvider provider = preferences().responseAssistantProvider();
    // Remembers which provider the row was last read for. refresh() compares this with the
    // selected one, so a provider changed elsewhere gets a read, and other preference changes only
    // a repaint.
    m_readProvider = provider;
    // A store that could not answer before asks the keyring again.
    keychain(provider).hasKey();
    showKeyStatus();
}

// Paints the key row from what the store already knows and starts no read, so it can run on each
// changed signal and each refresh. The signal may come from the store that is not selected; the
// provider is taken from the preferences, so the row still shows the selected one.
void AIAssistantPane::showKeyStatus()
{
    const ResponseAssistantProvider provider = preferences().responseAssistantProvider();
    const ResponseAssistantKeychain &store = keychain(provider);
    const KeyState state = AssistantPaneTexts::keyState(store.status(), store.isReading());
    {
        const LayoutHold hold(m_clearKey);
        m_clearKey->setVisible(AssistantPaneTexts::offersClear(state));
    }
    m_keySection->setTitle(AssistantPaneTexts::keySection(provider));
    m_keyCaption->setText(AssistantPaneTexts::keyCaption(provider));
    m_keyStatus->setText(AssistantPaneTexts::keyStatus(state));
    QFont font = m_keyStatus->font();
    font.setWeight(state == KeyState::stored ? QFont::DemiBold : QFont::Normal);
    m_keyStatus->setFont(font);
    PaneWidgets::setColour(m_keyStatus,
                           state == KeyState::stored ? palette().color(QPalette::WindowText)
                                                     : PaneWidgets::secondary(this));
    m_setKey->setText(AssistantPaneTexts::keyButton(state));
}

// The sheet is made on first use and kept for later ones. A second request while it is open
// returns early, which leaves its provider and the text being typed unchanged.
void AIAssistantPane::showKeySheet()
{
    if (!m_sheet)
        m_sheet = new APIKeySheet([this] { saveKey(); }, {}, this);
    if (m_sheet->isVisible())
        return;
    // The provider has to be set before the sheet opens, because saveKey() asks the sheet which
    // store the key belongs to.
    m_sheet->setProvider(preferences().responseAssistantProvider());
    // open() shows the sheet as window-modal and returns at once, so the input can be given the
    // focus on the next line; exec() would block here until the sheet closed.
    m_sheet->open();
    m_sheet->input()->setFocus();
}

// Runs from the sheet's callback. A store failure is held until the status has been read again, so
// the row behind the sheet is current whether or not the key was written.
void AIAssistantPane::saveKey()
{
    if (!m_sheet)
        return;
    // The sheet blocks the window, so its provider is the selected one.
    ResponseAssistantKeychain &store = keychain(m_sheet->provider());
    std::optional<QString> failure;
    try {
        store.setKey(m_sheet->input()->text());
    } catch (const ResponseAssistantKeychainError &error) {
        failure = error.description();
    }
    readKeyStatus();
    if (failure) {
        // The sheet stays open with the message so that the user can try again; accept() is
        // reached only when the store reported no failure.
        m_sheet->setErrorMessage(failure);
        return;
    }
    m_sheet->accept();
}

// Deletes the key of the selected provider and reads the status in either case. No message is
// shown on failure, in contrast to saveKey(), which has an open sheet to put it in.
void AIAssistantPane::clearKey()
{
    ResponseAssistantKeychain &store = keychain(preferences().responseAssistantProvider());
    try {
        store.deleteKey();
    } catch (const ResponseAssistantKeychainError &) {
        // A refusal shows as the key still being set.
    }
    readKeyStatus();
}

// Resolves the profile first, because the folder is named by contextDirectoryID(), which need not
// equal the id passed in. A failure caught here writes one console line and opens nothing.
void AIAssistantPane::openContextFolder(const QString &profileID)
{
    const QString folderName = ResponseAssistantProfile::profile(profileID).contextDirectoryID();
    QString folder;
    try {
        folder = DataFolders::responseAssistantContextDirectory(folderName);
    } catch (const FileSystemError &error) {
        // description() is used here instead of what(). This handler has to stay above the
        // std::exception one, which would otherwise take any error type derived from it.
        Console::write(AssistantPaneTexts::contextFolderFailedPrefix + error.description());
        return;
    } catch (const std::exception &error) {
        Console::write(AssistantPaneTexts::contextFolderFailedPrefix
                       + QString::fromUtf8(error.what()));
        return;
    }
    openInFileManager(m_reveal, folder);
}

void AIAssistantPane::revealGuide()
{
    // m_guideFolders, when set, replaces the standard search folders as a whole rather than adding
    // to them. When no folder holds the guide, the click does nothing.
    const std::optional<QString> guide = ContextAuthoringGuide::find(
        m_guideFolders.value_or(ContextAuthoringGuide::searchFolders()));
    if (guide)
        selectInFileManager(m_reveal, *guide);
}

void AIAssistantPane::resetPanelPosition()
{
    // Both coordinates are cleared before the notification goes out, so a listener that reads them
    // on receiving it finds no stored origin. Posting first would let it place the panel by the
    // old one.
    preferences().setResponseAssistantPanelOriginX(std::nullopt);
    preferences().setResponseAssistantPanelOriginY(std::nullopt);
    m_notifications.post(NotificationHub::Name::responseAssistantWindowResetPosition);
}

void AIAssistantPane::openJournal()
{
    QString folder;
    try {
        folder = DataFolders::responseAssistantJournalDirectory();
    } catch (const std::exception &) {
        // Nothing to show and nothing worth a log line.
        return;
    }
    openInFileManager(m_reveal, folder);
}

// The result may carry a new maximum as well, so the pair is worked out together from the new
// position and the two stored values. For example, a result of 20 to 20 with a stored maximum of
// 18 writes both, while 15 to 18 writes the minimum alone.
void AIAssistantPane::writeWordMin(int position)
{
    UserPreferences &prefs = preferences();
    const AssistantPaneTexts::WordRange written = AssistantPaneTexts::wordMinWrite(
        position, {prefs.responseAssistantWordMin(), prefs.responseAssistantWordMax()});
    prefs.setResponseAssistantWordMin(written.minimum);
    if (written.maximum != prefs.responseAssistantWordMax())
        prefs.setResponseAssistantWordMax(written.maximum);
    refreshShapeAndPanel();
}

// Stores the maximum alone, unlike writeWordMin(), which can move both ends: the minimum is passed
// in as a limit and is not changed here.
void AIAssistantPane::writeWordMax(int position)
{
    UserPreferences &prefs = preferences();
    prefs.setResponseAssistantWordMax(AssistantPaneTexts::wordMaxWrite(
        position, {prefs.responseAssistantWordMin(), prefs.responseAssistantWordMax()}));
    // A maximum held at the minimum stores nothing new; the slider goes back at once.
    refreshShapeAndPanel();
}

// Runs on a refresh and whenever the store's current binding changes. It passes both the bound
// profile and the selected one, because the two come from different places and can differ; with no
// binding the first is empty.
void AIAssistantPane::showRecordingLine()
{
    const std::optional<ResponseAssistantProfileBindingStore::Binding> &bound =
        m_bindingStore.current();
    m_recordingLine->setText(
        AssistantPaneTexts::recordingLine(bound ? std::optional(bound->profileID) : std::nullopt,
                                          preferences().responseAssistantActiveProfileID()));
}

void AIAssistantPane::showActions(const QString &profileID)
{
    // The list depends on the profile alone, so the same id with labels present needs no rebuild,
    // and a refresh for some other preference leaves the widgets alone. A profile that produced no
    // labels goes through the loops again each time.
    if (profileID == m_actionsProfileID && !m_actionLabels.isEmpty())
        return;
    m_actionsProfileID = profileID;
    // takeAt() hands over the layout item but not its widget, so both are deleted, the widget
    // first because the item is what leads to it. An empty layout gives null and ends the loop.
    while (QLayoutItem *item = m_actions->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The old labels were children of the deleted entries, so these pointers must not be kept.
    m_actionLabels.clear();
    const ResponseAssistantProfile profile = ResponseAssistantProfile::profile(profileID);
    for (const ResponseAssistantActionReference &reference : profile.actionReferences()) {
        const std::optional<ResponseAssistantAction> action = profile.action(reference.id);
        if (!action)
            continue;
        // Created without a parent and adopted when added to m_actions. Its label and caption are
        // its children, so the deletion above needs to reach only the entry.
        auto *entry = new QWidget;
        auto *stack = new QVBoxLayout(entry);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(2);
        QLabel *label = PaneWidgets::text(reference.displayLabel(), 11, QFont::DemiBold, entry);
        stack->addWidget(label);
        stack->addWidget(PaneWidgets::caption(action->settingsDescription, entry, 10));
        m_actions->addWidget(entry);
        m_actionLabels << label;
    }
}

// Takes no hint about which preference changed: it reads the settings again and updates the whole
// pane. It can therefore run while the user is typing or reading, so the text editors and the
// action list are replaced only when their content differs.
void AIAssistantPane::refresh()
{
    UserPreferences &prefs = preferences();
    PaneWidgets::setChecked(m_enable, prefs.responseAssistantEnabled());

    const ResponseAssistantProvider provider = prefs.responseAssistantProvider();
    const QString anthropicModel = prefs.responseAssistantModel();
    const QString openAIModel = prefs.responseAssistantOpenAIModel();
    const std::optional<QString> note =
        AssistantPaneTexts::modelNote(provider, anthropicModel, openAIModel);
    {
        // Showing the page or the note would lay out the whole pane on the spot. The
        // stack's own layout stays free: it places the page shown.
        const LayoutHold hold(m_modelPickers);
        m_modelPickers->setCurrentWidget(
            provider == ResponseAssistantProvider::openAI ? m_openAIModel : m_anthropicModel);
        m_modelNote->setVisible(note.has_value());
    }

    selectData(m_provider, rawValue(provider));
    // A provider changed anywhere is a provider change here.
    if (m_readProvider != provider)
        readKeyStatus();
    else
        showKeyStatus();

    const QString profileID = prefs.responseAssistantActiveProfileID();
    m_profilePicker->setSelection(profileID);
    // The picker gets the stored id, while the version caption and the actions use the id of the
    // profile found for it. The two may differ, as the stored id need not be the resolved one.
    const ResponseAssistantProfile shown = ResponseAssistantProfile::profile(profileID);
    m_versionCaption->setText(AssistantPaneTexts::versionCaption(shown.id));
    showRecordingLine();
    showActions(shown.id);

    selectData(m_anthropicModel, anthropicModel);
    selectData(m_openAIModel, openAIModel);
    m_modelNote->setText(note.value_or(QString()));

    PaneWidgets::setChecked(m_fastMode, prefs.responseAssistantFastMode());
    // Only the enabled state follows the provider and model; the check mark keeps showing the
    // stored choice, which is still there when a suitable model is selected.
    m_fastMode->setEnabled(AssistantPaneTexts::fastModeAvailable(provider, anthropicModel));
    setMarkdown(m_fastModeCaption, AssistantPaneTexts::fastModeCaption(provider, anthropicModel));

    const qint64 minutes = prefs.responseAssistantTranscriptWindowMinutes();
    m_transcriptWindowLabel->setText(AssistantPaneTexts::minutesLabel(minutes));
    // The label is made from the stored number, while the slider takes the nearest whole step.
    // With a step of 5, a stored 7 puts the handle at position 1, because 7 / 5 = 1.4 rounds to 1.
    PaneWidgets::setSliderPosition(
        m_transcriptWindow,
        AssistantPaneTexts::range(Slider::transcriptWindowMinutes).position(minutes));
    const qint64 width = prefs.responseAssistantPanelWidth();
    m_panelWidthLabel->setText(AssistantPaneTexts::pointsLabel(width));
    PaneWidgets::setSliderPosition(m_panelWidth,
                                   AssistantPaneTexts::range(Slider::panelWidth).position(width));
    m_fontSize->refresh();

    PaneWidgets::setChecked(m_preWarm, prefs.responseAssistantPreWarm());
    refreshEffort();
    refreshShapeAndPanel();
    refreshInstructions();
}

void AIAssistantPane::refreshEffort()
{
    UserPreferences &prefs = preferences();
    const ResponseAssistantProvider provider = prefs.responseAssistantProvider();
    const ResponseEffort effort = prefs.responseAssistantEffort();
    const QString openAIModel = prefs.responseAssistantOpenAIModel();
    m_effort->setSelection(rawValue(effort));
    m_effortHint->setText(AssistantPaneTexts::effortHint(provider, effort, openAIModel));
    setMarkdown(m_effortCaption,
                AssistantPaneTexts::effortCaption(provider, effort, openAIModel,
                                                  prefs.responseAssistantFastMode()));

    const bool available = AssistantPaneTexts::doubleClickAvailable(provider, openAIModel);
    const bool on = prefs.responseAssistantDoubleClickEnabled();
    PaneWidgets::setChecked(m_doubleClick, on);
    m_doubleClick->setEnabled(available);
    m_doubleClickCaption->setText(AssistantPaneTexts::doubleClickCaption(available));
    m_doubleClickEffort->setSelection(rawValue(prefs.responseAssistantDoubleClickEffort()));
    m_doubleClickEffort->setEnabled(AssistantPaneTexts::doubleClickEffortEnabled(available, on));
}

void AIAssistantPane::refreshShapeAndPanel()
{
    UserPreferences &prefs = preferences();
    const qint64 bullets = prefs.responseAssistantBulletCount();
    m_bulletCountLabel->setText(AssistantPaneTexts::countLabel(bullets));
    if (m_bulletCount->value() != bullets) {
        // Without the blocker, setting a clamped value would emit valueChanged and store it. If
        // the box ended at 10 and 40 were stored, it would show 10 beside a label made from 40,
        // and the preference would stay 40.
        const QSignalBlocker blocker(m_bulletCount);
        m_bulletCount->setValue(
            int(std::clamp<qint64>(bullets, m_bulletCount->minimum(), m_bulletCount->maximum())));
    }
    // Values from elsewhere show as they are; the sliders sit at their ends.
    const qint64 minimum = prefs.responseAssistantWordMin();
    const qint64 maximum = prefs.responseAssistantWordMax();
    m_wordMinLabel->setText(AssistantPaneTexts::countLabel(minimum));
    m_wordMaxLabel->setText(AssistantPaneTexts::countLabel(maximum));
    PaneWidgets::setSliderPosition(m_wordMin, minimum);
    PaneWidgets::setSliderPosition(m_wordMax, maximum);

    const double opacity = prefs.responseAssistantPanelOpacity();
    m_opacityLabel->setText(AssistantPaneTexts::opacityLabel(opacity));
    PaneWidgets::setSliderPosition(m_opacity, AssistantPaneTexts::opacityPosition(opacity));
    m_material->setSelection(rawValue(prefs.responseAssistantPanelMaterial()));
}

void AIAssistantPane::refreshInstructions()
{
    UserPreferences &prefs = preferences();
    const QString id = prefs.responseAssistantActiveProfileID();
    const QString title = AssistantPaneTexts::sharedInstructionsSection(id);
    m_sharedSection->setTitle(title);
    m_sharedEditor->setAccessibleName(title);
    // Replaced only when it differs, so typing keeps the caret and the undo history.
    const QString override = prefs.responseAssistantSharedInstructionsOverride(id);
    if (m_sharedEditor->toPlainText() != override) {
        // setPlainText() emits textChanged, whose handler writes the editor's text to the
        // preferences. Blocking it keeps a change of profile from being recorded as an edit.
        const QSignalBlocker blocker(m_sharedEditor);
        m_sharedEditor->setPlainText(override);
    }

    const ResponseAssistantPromptMigration::Status status =
        prefs.responseAssistantPromptMigrationStatus();
    const bool legacy =
        status.kind == ResponseAssistantPromptMigration::Status::Kind::customLegacyPrompt;
    // Outside the legacy state the editor is emptied, so an earlier prompt does not stay in the
    // hidden section.
    const QString shown = legacy ? status.legacyPrompt : QString();
    if (m_legacyEditor->toPlainText() != shown)
        m_legacyEditor->setPlainText(shown);
    // Holds until the function returns, covering the show or hide; the text is already in place by
    // then.
    const LayoutHold hold(m_legacySection);
    m_legacySection->setVisible(legacy);
}

} // namespace quenrow
