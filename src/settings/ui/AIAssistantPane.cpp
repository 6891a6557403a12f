#include "settings/ui/AIAssistantPane.h"

#include "assistant/ResponseAssistantKeychain.h"
#include "assistant/ResponseAssistantProfile.h"
#include "assistant/ResponseAssistantProfileBindingStore.h"
#include "base/Console.h"
#include "base/FileSystemError.h"
#include "platform/files/FileReveal.h"
#include "platform/paths/DataFolders.h"
#include "preferences/UserPreferences.h"
#include "settings/AssistantPaneTexts.h"
#include "settings/ContextAuthoringGuide.h"
#include "settings/PaneValues.h"
#include "settings/ui/APIKeySheet.h"
#include "settings/ui/PaneScaffold.h"
#include "settings/ui/PaneWidgets.h"
#include "settings/ui/ResponseAssistantFontSizeControl.h"
#include "settings/ui/ResponseAssistantProfilePicker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace quenrow {

namespace {

using Slider = AssistantPaneTexts::Slider;
using KeyState = AssistantPaneTexts::KeyState;

QLabel *caption(const QString &text, QWidget *parent, int pixelSize = 11)
{
    QLabel *label = PaneWidgets::secondaryText(text, pixelSize, parent);
    label->setWordWrap(true);
    return label;
}

// A toggle with its caption below, in one column.
QWidget *withCaption(QCheckBox *box, QLabel *text, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *stack = new QVBoxLayout(row);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    stack->addWidget(box);
    text->setContentsMargins(box->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 4, 0, 0, 0);
    stack->addWidget(text);
    return row;
}

QLabel *valueLabel(QWidget *parent)
{
    QLabel *label = PaneWidgets::secondaryText(QString(), 11, parent);
    PaneWidgets::setMonospaced(label, 11);
    PaneWidgets::setColour(label, PaneWidgets::secondary(parent));
    return label;
}

// The slider moves in whole steps; its position times the step is the value in
// the setting's units.
QSlider *stepSlider(Slider which, QWidget *parent)
{
    const AssistantPaneTexts::SliderRange range = AssistantPaneTexts::range(which);
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(int(range.minimum / range.step), int(range.maximum / range.step));
    slider->setSingleStep(1);
    slider->setPageStep(1);
    return slider;
}

void showSliderValue(QSlider *slider, Slider which, qint64 stored)
{
    const auto step = double(AssistantPaneTexts::range(which).step);
    const int position = int(std::clamp<qint64>(std::llround(double(stored) / step),
                                                slider->minimum(), slider->maximum()));
    if (slider->value() == position)
        return;
    const QSignalBlocker blocker(slider);
    slider->setValue(position);
}

// A column of a title, its value on the right, and a slider below.
QVBoxLayout *sliderBlock(const QString &title, QLabel *&value, QSlider *slider, QWidget *parent)
{
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    auto *header = new QHBoxLayout;
    header->addWidget(PaneWidgets::text(title, 12, QFont::Normal, parent));
    header->addStretch(1);
    value = valueLabel(parent);
    header->addWidget(value);
    column->addLayout(header);
    column->addWidget(slider);
    return column;
}

// The stored id picks its row; an id of no row shows no selection.
void selectData(QComboBox *box, const QString &id)
{
    PaneWidgets::setCurrentIndex(box, box->findData(id));
}

void setMarkdown(QLabel *label, const QString &text)
{
    const QString markdown = PaneValues::markdownCaption(text);
    if (label->text() != markdown)
        label->setText(markdown);
}

// Runs on its own; what the file manager answers is not examined.
QCoro::Task<> openInFileManager(FileReveal &reveal, QString folder)
{
    co_await reveal.openFolder(folder);
}

QCoro::Task<> selectInFileManager(FileReveal &reveal, QString file)
{
    co_await reveal.revealItem(file);
}

} // namespace

AIAssistantPane::AIAssistantPane(UserPreferences &preferences, KeyStores keys,
                                 ResponseAssistantProfileBindingStore &bindingStore,
                                 FileReveal &reveal, QWidget *parent)
    : SettingsPane(preferences, parent)
    , m_keys(keys)
    , m_bindingStore(bindingStore)
    , m_reveal(reveal)
{
    setObjectName(QStringLiteral("aiAssistantPane"));
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    for (QGroupBox *group : {buildEnable(), buildProvider(), buildKey(), buildProfile(),
                             buildBehavior(), buildSpeed()})
        stack->addWidget(group);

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
    rows->addWidget(
        withCaption(m_enable, caption(AssistantPaneTexts::enableCaption, group), group));
    return group;
}

QGroupBox *AIAssistantPane::buildProvider()
{
    QGroupBox *group = section(AssistantPaneTexts::providerSection);
    auto *form = new QFormLayout(group);
    m_provider = new QComboBox(group);
    m_provider->setObjectName(QStringLiteral("provider"));
    for (const ResponseAssistantProvider provider : allResponseAssistantProviders)
        m_provider->addItem(displayName(provider), rawValue(provider));
    connect(m_provider, &QComboBox::activated, this, [this](int index) {
        const auto provider =
            responseAssistantProviderFromRawValue(m_provider->itemData(index).toString());
        if (!provider)
            return;
        preferences().setResponseAssistantProvider(*provider);
        readKeyStatus();
    });
    form->addRow(AssistantPaneTexts::providerTitle, m_provider);
    return group;
}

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
    m_setKey->setAutoDefault(false);
    connect(m_setKey, &QPushButton::clicked, this, &AIAssistantPane::showKeySheet);
    row->addWidget(m_setKey);
    m_clearKey = new QPushButton(AssistantPaneTexts::clearButton, m_keySection);
    m_clearKey->setObjectName(QStringLiteral("clearKey"));
    m_clearKey->setAutoDefault(false);
    connect(m_clearKey, &QPushButton::clicked, this, &AIAssistantPane::clearKey);
    row->addWidget(m_clearKey);
    rows->addLayout(row);
    m_keyCaption = caption(QString(), m_keySection);
    m_keyCaption->setObjectName(QStringLiteral("keyCaption"));
    m_keyCaption->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows->addWidget(m_keyCaption);
    return m_keySection;
}

QGroupBox *AIAssistantPane::buildProfile()
{
    QGroupBox *group = section(AssistantPaneTexts::profileSection);
    auto *rows = new QVBoxLayout(group);
    rows->setSpacing(8);

    m_profilePicker = new ResponseAssistantProfilePicker(group);
    connect(m_profilePicker, &ResponseAssistantProfilePicker::chosen, this,
            [this](const QString &id) { preferences().setResponseAssistantActiveProfileID(id); });
    rows->addWidget(m_profilePicker);
    rows->addWidget(caption(AssistantPaneTexts::profileCaption, group));

    auto *buttons = new QHBoxLayout;
    m_openContextFolder = new QPushButton(AssistantPaneTexts::openContextFolderButton, group);
    m_openContextFolder->setObjectName(QStringLiteral("openContextFolder"));
    m_openContextFolder->setAutoDefault(false);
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

    m_versionCaption = caption(QString(), group);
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
    rows->addWidget(caption(AssistantPaneTexts::dropCaption, group));
    return group;
}

QGroupBox *AIAssistantPane::buildBehavior()
{
    QGroupBox *group = section(AssistantPaneTexts::behaviorSection);
    auto *rows = new QVBoxLayout(group);
    rows->setSpacing(10);

    // One picker per provider; each keeps its own stored model.
    auto *model = new QVBoxLayout;
    model->setSpacing(2);
    auto *pickerRow = new QHBoxLayout;
    pickerRow->addWidget(new QLabel(AssistantPaneTexts::modelTitle, group));
    m_anthropicModel = new QComboBox(group);
    m_anthropicModel->setObjectName(QStringLiteral("anthropicModel"));
    for (const ResponseAssistantModel entry : allResponseAssistantModels)
        m_anthropicModel->addItem(displayName(entry), rawValue(entry));
    connect(m_anthropicModel, &QComboBox::activated, this, [this](int index) {
        preferences().setResponseAssistantModel(m_anthropicModel->itemData(index).toString());
    });
    pickerRow->addWidget(m_anthropicModel, 1);
    m_openAIModel = new QComboBox(group);
    m_openAIModel->setObjectName(QStringLiteral("openAIModel"));
    for (const OpenAIResponseAssistantModel entry : allOpenAIResponseAssistantModels)
        m_openAIModel->addItem(displayName(entry), rawValue(entry));
    connect(m_openAIModel, &QComboBox::activated, this, [this](int index) {
        preferences().setResponseAssistantOpenAIModel(m_openAIModel->itemData(index).toString());
    });
    pickerRow->addWidget(m_openAIModel, 1);
    model->addLayout(pickerRow);
    m_modelNote = caption(QString(), group);
    m_modelNote->setObjectName(QStringLiteral("modelNote"));
    model->addWidget(m_modelNote);
    rows->addLayout(model);

    m_fastMode = new QCheckBox(AssistantPaneTexts::fastModeTitle, group);
    m_fastMode->setObjectName(QStringLiteral("fastMode"));
    connect(m_fastMode, &QCheckBox::toggled, this,
            [this](bool on) { preferences().setResponseAssistantFastMode(on); });
    m_fastModeCaption = PaneWidgets::markdownCaption(QString(), 11, group);
    m_fastModeCaption->setObjectName(QStringLiteral("fastModeCaption"));
    rows->addWidget(withCaption(m_fastMode, m_fastModeCaption, group));

    m_transcriptWindow = stepSlider(Slider::transcriptWindowMinutes, group);
    m_transcriptWindow->setObjectName(QStringLiteral("transcriptWindow"));
    connect(m_transcriptWindow, &QSlider::valueChanged, this, [this](int position) {
        const auto step = double(AssistantPaneTexts::range(Slider::transcriptWindowMinutes).step);
        preferences().setResponseAssistantTranscriptWindowMinutes(
            AssistantPaneTexts::sliderWrite(Slider::transcriptWindowMinutes, position * step));
    });
    rows->addLayout(sliderBlock(AssistantPaneTexts::transcriptWindowTitle, m_transcriptWindowLabel,
                                m_transcriptWindow, group));

    m_panelWidth = stepSlider(Slider::panelWidth, group);
    m_panelWidth->setObjectName(QStringLiteral("panelWidth"));
    connect(m_panelWidth, &QSlider::valueChanged, this, [this](int position) {
        const auto step = double(AssistantPaneTexts::range(Slider::panelWidth).step);
        preferences().setResponseAssistantPanelWidth(
            AssistantPaneTexts::sliderWrite(Slider::panelWidth, position * step));
    });
    QVBoxLayout *width =
        sliderBlock(AssistantPaneTexts::panelWidthTitle, m_panelWidthLabel, m_panelWidth, group);
    width->addWidget(caption(AssistantPaneTexts::panelWidthCaption, group, 10));
    rows->addLayout(width);

    m_fontSize = new ResponseAssistantFontSizeControl(preferences(), group);
    rows->addWidget(m_fontSize);
    m_transcriptWindowLabel->setObjectName(QStringLiteral("transcriptWindowValue"));
    m_panelWidthLabel->setObjectName(QStringLiteral("panelWidthValue"));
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
    rows->addWidget(
        withCaption(m_preWarm, caption(AssistantPaneTexts::preWarmCaption, group), group));
    return group;
}

ResponseAssistantKeychain &AIAssistantPane::keychain(ResponseAssistantProvider provider) const
{
    return provider == ResponseAssistantProvider::openAI ? m_keys.openAI : m_keys.anthropic;
}

void AIAssistantPane::showEvent(QShowEvent *event)
{
    if (!event->spontaneous())
        readKeyStatus();
    SettingsPane::showEvent(event);
}

void AIAssistantPane::readKeyStatus()
{
    const ResponseAssistantProvider provider = preferences().responseAssistantProvider();
    m_readProvider = provider;
    // A store that could not answer before asks the keyring again.
    keychain(provider).hasKey();
    showKeyStatus();
}

void AIAssistantPane::showKeyStatus()
{
    const ResponseAssistantProvider provider = preferences().responseAssistantProvider();
    const ResponseAssistantKeychain &store = keychain(provider);
    const KeyState state = AssistantPaneTexts::keyState(store.status(), store.isReading());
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
    m_clearKey->setVisible(AssistantPaneTexts::offersClear(state));
}

void AIAssistantPane::showKeySheet()
{
    if (!m_sheet)
        m_sheet = new APIKeySheet([this] { saveKey(); }, {}, this);
    if (m_sheet->isVisible())
        return;
    m_sheet->setProvider(preferences().responseAssistantProvider());
    m_sheet->open();
    m_sheet->input()->setFocus();
}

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
        m_sheet->setErrorMessage(failure);
        return;
    }
    m_sheet->accept();
}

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

void AIAssistantPane::openContextFolder(const QString &profileID)
{
    const QString folderName = ResponseAssistantProfile::profile(profileID).contextDirectoryID();
    QString folder;
    try {
        folder = DataFolders::responseAssistantContextDirectory(folderName);
    } catch (const FileSystemError &error) {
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
    const std::optional<QString> guide = ContextAuthoringGuide::find(
        m_guideFolders.value_or(ContextAuthoringGuide::searchFolders()));
    if (guide)
        selectInFileManager(m_reveal, *guide);
}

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
    if (profileID == m_actionsProfileID && !m_actionLabels.isEmpty())
        return;
    m_actionsProfileID = profileID;
    while (QLayoutItem *item = m_actions->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_actionLabels.clear();
    const ResponseAssistantProfile profile = ResponseAssistantProfile::profile(profileID);
    for (const ResponseAssistantActionReference &reference : profile.actionReferences()) {
        const std::optional<ResponseAssistantAction> action = profile.action(reference.id);
        if (!action)
            continue;
        auto *entry = new QWidget;
        auto *stack = new QVBoxLayout(entry);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(2);
        QLabel *label = PaneWidgets::text(reference.displayLabel(), 11, QFont::DemiBold, entry);
        stack->addWidget(label);
        stack->addWidget(caption(action->settingsDescription, entry, 10));
        m_actions->addWidget(entry);
        m_actionLabels << label;
    }
}

void AIAssistantPane::refresh()
{
    UserPreferences &prefs = preferences();
    PaneWidgets::setChecked(m_enable, prefs.responseAssistantEnabled());

    const ResponseAssistantProvider provider = prefs.responseAssistantProvider();
    selectData(m_provider, rawValue(provider));
    // A provider changed anywhere is a provider change here.
    if (m_readProvider != provider)
        readKeyStatus();
    else
        showKeyStatus();

    const QString profileID = prefs.responseAssistantActiveProfileID();
    m_profilePicker->setSelection(profileID);
    const ResponseAssistantProfile shown = ResponseAssistantProfile::profile(profileID);
    m_versionCaption->setText(AssistantPaneTexts::versionCaption(shown.id));
    showRecordingLine();
    showActions(shown.id);

    const QString anthropicModel = prefs.responseAssistantModel();
    const QString openAIModel = prefs.responseAssistantOpenAIModel();
    const bool openAI = provider == ResponseAssistantProvider::openAI;
    m_anthropicModel->setVisible(!openAI);
    m_openAIModel->setVisible(openAI);
    selectData(m_anthropicModel, anthropicModel);
    selectData(m_openAIModel, openAIModel);
    const std::optional<QString> note =
        AssistantPaneTexts::modelNote(provider, anthropicModel, openAIModel);
    m_modelNote->setText(note.value_or(QString()));
    m_modelNote->setVisible(note.has_value());

    PaneWidgets::setChecked(m_fastMode, prefs.responseAssistantFastMode());
    m_fastMode->setEnabled(AssistantPaneTexts::fastModeAvailable(provider, anthropicModel));
    setMarkdown(m_fastModeCaption, AssistantPaneTexts::fastModeCaption(provider, anthropicModel));

    const qint64 minutes = prefs.responseAssistantTranscriptWindowMinutes();
    m_transcriptWindowLabel->setText(AssistantPaneTexts::minutesLabel(minutes));
    showSliderValue(m_transcriptWindow, Slider::transcriptWindowMinutes, minutes);
    const qint64 width = prefs.responseAssistantPanelWidth();
    m_panelWidthLabel->setText(AssistantPaneTexts::pointsLabel(width));
    showSliderValue(m_panelWidth, Slider::panelWidth, width);
    m_fontSize->refresh();

    PaneWidgets::setChecked(m_preWarm, prefs.responseAssistantPreWarm());
}

} // namespace quenrow
