/*
 * Lets the user pick an alert tone, its repeat interval and its stop time, and manage imported
 * tones. Choices go straight into the preferences, and refresh() carries the stored values back
 * into the controls. The list of tones is a separate matter: readCustomSounds() loads the file
 * names into m_customSounds and fillSoundBox() rebuilds the box from them, so the two are called
 * in that order after an import, a deletion or a fresh show. Playback on a change hangs on the
 * soundNameChanged signal and not on the box, so a change made elsewhere is heard too.
 */
#include "settings/ui/SoundPane.h"

#include "alerts/AudioEngine.h"
#include "alerts/SoundLibrary.h"
#include "alerts/SystemSounds.h"
#include "base/Console.h"
#include "preferences/UserPreferences.h"
#include "settings/SoundPaneText.h"
#include "settings/ui/PaneScaffold.h"
#include "settings/ui/PaneWidgets.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace quenrow {

namespace {

// Selected after a custom tone is deleted. It has to be one of SystemSounds::all(), or refresh()
// finds no row for it and the box shows no selection.
const QString defaultSound = QStringLiteral("Submarine");

QComboBox *choiceBox(const QList<SoundPaneText::Choice> &choices, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    // The value travels as the item's user data; the handlers in buildTone() read it back with
    // itemData() and never parse the label.
    for (const SoundPaneText::Choice &choice : choices)
        box->addItem(choice.label, choice.value);
    return box;
}

void addHeader(QStandardItemModel *model, const QString &title)
{
    auto *item = new QStandardItem(title);
    // Without flags the row can be neither selected nor enabled, so it serves as a heading inside
    // the list. It also carries no user data, unlike the rows from addSound().
    item->setFlags(Qt::NoItemFlags);
    QFont font = item->font();
    font.setBold(true);
    item->setFont(font);
    model->appendRow(item);
}

void addSound(QStandardItemModel *model, const QString &label, const QString &soundName)
{
    auto *item = new QStandardItem(label);
    // The stored name sits under Qt::UserRole, apart from the visible label; refresh() searches by
    // this role to find the row of the current preference.
    item->setData(soundName, Qt::UserRole);
    model->appendRow(item);
}

} // namespace

SoundPane::SoundPane(UserPreferences &preferences, AudioEngine &audio, QWidget *parent)
    : SettingsPane(preferences, parent)
    , m_audio(audio)
{
    setObjectName(QStringLiteral("soundPane"));
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    // Both builders must run before fillSoundBox() below, which ends in refresh() and there uses
    // the three boxes and the delete button.
    stack->addWidget(buildTone());
    stack->addWidget(buildButtons());

    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(
        new PaneScaffold(SoundPaneText::title, SoundPaneText::subtitle, content, this));

    // The signal carries the new name before the preferences hold it.
    connect(&preferences, &UserPreferences::soundNameChanged, this, &SoundPane::soundNameChanged);
    // m_customSounds is still empty here, so this lists the built-in tones; imported ones join
    // when showEvent() first reads them.
    fillSoundBox();
    startRefreshing();
}

QWidget *SoundPane::buildTone()
{
    auto *group = new QGroupBox(QStringLiteral("Alert tone"));
    auto *form = new QFormLayout(group);
    m_sound = new QComboBox(group);
    m_sound->setObjectName(QStringLiteral("sound"));
    m_sound->setModel(new QStandardItemModel(m_sound));
    // QComboBox emits activated for a choice by the user and not for setCurrentIndex(), so
    // refresh() selecting a row does not write the preference again.
    connect(m_sound, &QComboBox::activated, this, [this](int index) {
        const QString name = m_sound->itemData(index, Qt::UserRole).toString();
        // A heading has no data and yields an empty name, which must not be stored.
        if (!name.isEmpty())
            preferences().setSoundName(name);
    });
    form->addRow(QStringLiteral("Sound"), m_sound);

    m_repeat = choiceBox(SoundPaneText::repeatChoices(), group);
    m_repeat->setObjectName(QStringLiteral("repeatEvery"));
    connect(m_repeat, &QComboBox::activated, this, [this](int index) {
        preferences().setRepeatIntervalSeconds(m_repeat->itemData(index).toLongLong());
    });
    form->addRow(QStringLiteral("Repeat every"), m_repeat);

    m_stop = choiceBox(SoundPaneText::stopChoices(), group);
    m_stop->setObjectName(QStringLiteral("stopAfter"));
    connect(m_stop, &QComboBox::activated, this, [this](int index) {
        preferences().setMaxAlertSoundSeconds(m_stop->itemData(index).toLongLong());
    });
    form->addRow(QStringLiteral("Stop sound after"), m_stop);
    return group;
}

QWidget *SoundPane::buildButtons()
{
    auto *group = new QGroupBox;
    auto *row = new QHBoxLayout(group);
    auto *preview = new QPushButton(QStringLiteral("Preview"), group);
    preview->setAutoDefault(false);
    // Reads the preference at the click, so it plays the tone stored then and not the one from
    // when the button was built.
    connect(preview, &QPushButton::clicked, this,
            [this] { m_audio.preview(preferences().soundName()); });
    row->addWidget(preview);
    auto *import = new QPushButton(QStringLiteral("Import sound…"), group);
    import->setAutoDefault(false);
    connect(import, &QPushButton::clicked, this, &SoundPane::chooseSoundToImport);
    row->addWidget(import);
    m_delete = new QPushButton(QStringLiteral("Delete custom"), group);
    m_delete->setAutoDefault(false);
    PaneWidgets::setColour(m_delete, PaneWidgets::red());
    connect(m_delete, &QPushButton::clicked, this, &SoundPane::deleteCurrentCustom);
    row->addWidget(m_delete);
    row->addStretch(1);
    return group;
}

void SoundPane::showEvent(QShowEvent *event)
{
    // Spontaneous show events come from the window system, as when a minimised window is restored.
    // The tones are read again just when the application itself shows the pane.
    if (!event->spontaneous()) {
        readCustomSounds();
        fillSoundBox();
    }
    SettingsPane::showEvent(event);
}

void SoundPane::readCustomSounds()
{
    m_customSounds = SoundLibrary::customSoundFilenames();
}

void SoundPane::fillSoundBox()
{
    auto *model = static_cast<QStandardItemModel *>(m_sound->model());
    // Rebuilding moves the box's current index; its signals stay blocked until this method
    // returns, the closing refresh() included. The model's own signals still reach the box.
    const QSignalBlocker blocker(m_sound);
    model->clear();
    addHeader(model, QStringLiteral("Built-in"));
    for (const QString &name : SystemSounds::all())
        addSound(model, name, name);
    if (!m_customSounds.isEmpty()) {
        addHeader(model, QStringLiteral("Custom"));
        for (const QString &file : std::as_const(m_customSounds))
            addSound(model, SoundPaneText::customLabel(file), SoundPaneText::customSoundName(file));
    }
    // A QComboBox can select a row by itself while an empty model fills up. Clear that, so that
    // the selection comes from the preference alone.
    m_sound->setCurrentIndex(-1);
    refresh();
}

void SoundPane::refresh()
{
    const QString soundName = preferences().soundName();
    // findData() gives -1 for a name without a row, such as a custom tone whose file is gone, and
    // the box then shows no selection.
    PaneWidgets::setCurrentIndex(m_sound, m_sound->findData(soundName, Qt::UserRole));
    // A stored interval that is not among the choices also ends as -1 through value_or(); it is
    // left unselected and the preference stays as it is.
    PaneWidgets::setCurrentIndex(m_repeat,
                                 SoundPaneText::choiceIndex(SoundPaneText::repeatChoices(),
                                                            preferences().repeatIntervalSeconds())
                                     .value_or(-1));
    PaneWidgets::setCurrentIndex(m_stop,
                                 SoundPaneText::choiceIndex(SoundPaneText::stopChoices(),
                                                            preferences().maxAlertSoundSeconds())
                                     .value_or(-1));
    m_delete->setVisible(SoundPaneText::isCustom(soundName));
}

void SoundPane::soundNameChanged(const QString &soundName)
{
    // Uses the name passed in, as the preferences may still hold the old one. While the pane is
    // hidden a change stays silent.
    if (isVisible())
        m_audio.preview(soundName);
}

QFileDialog *SoundPane::importDialog() const
{
    return m_dialog;
}

void SoundPane::chooseSoundToImport()
{
    // One dialog at a time. The QPointer turns null once the dialog is deleted after closing,
    // which lets the next call open a new one.
    if (m_dialog)
        return;
    auto *dialog = new QFileDialog(this, QStringLiteral("Import sound"));
    dialog->setObjectName(QStringLiteral("importDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(SoundPaneText::audioNameFilter());
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Import"));
    connect(dialog, &QFileDialog::fileSelected, this, &SoundPane::importSound);
    m_dialog = dialog;
    // Returns at once; importSound() runs later from fileSelected, and not at all if the user
    // cancels.
    dialog->open();
}

void SoundPane::importSound(const QString &path)
{
    const Result<QString, SoundLibrary::Error> imported = SoundLibrary::importSound(path);
    if (!imported) {
        Console::write(SoundPaneText::importFailedPrefix + imported.error().description());
        return;
    }
    // The new file must have its row before its name is stored, so that the refresh can select it.
    readCustomSounds();
    fillSoundBox();
    preferences().setSoundName(SoundPaneText::customSoundName(imported.value()));
    // The change above previewed already; this one restarts the same sound, so one plays.
    m_audio.preview(preferences().soundName());
    refresh();
}

void SoundPane::deleteCurrentCustom()
{
    const QString soundName = preferences().soundName();
    // Built-in tones stop here, whatever state the button is in.
    if (!SoundPaneText::isCustom(soundName))
        return;
    // A file that stays is listed again below; nothing else to tell.
    (void)SoundLibrary::deleteSound(SoundPaneText::customFileName(soundName));
    readCustomSounds();
    // The preference still names the deleted tone at this point, so the box is briefly without a
    // selection; the last two lines move it to the default and hide the delete button.
    fillSoundBox();
    preferences().setSoundName(defaultSound);
    refresh();
}

} // namespace quenrow
