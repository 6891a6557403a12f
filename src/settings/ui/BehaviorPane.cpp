/*
 * Shows the behaviour settings as a column of group boxes and keeps the controls in step with the
 * stored preferences. The constructor runs one build method per group, and each connects its
 * controls to setters, so a user's change is written at once. Values travel the other way in
 * refresh(), which reads the preferences and updates the controls and the captions that depend on
 * them. The browser and microphone lists are read again when the pane is shown, and filling their
 * boxes clears the selection that refresh() sets. The build methods must run before anything that
 * fills or refreshes, because they create the widgets.
 */
#include "settings/ui/BehaviorPane.h"

#include "base/Clock.h"
#include "base/Console.h"
#include "platform/autostart/LoginItem.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/paths/DataFolders.h"
#include "platform/paths/XdgPaths.h"
#include "platform/sharedkv/SharedKeyValueStore.h"
#include "platform/shortcutsrunner/ShortcutRunner.h"
#include "platform/symbols/ui/SystemSymbol.h"
#include "preferences/UserPreferences.h"
#include "recording/RecordingCoordinator.h"
#include "settings/BehaviorTexts.h"
#include "settings/ui/PaneScaffold.h"
#include "settings/ui/PaneWidgets.h"
#include "settings/ui/VoiceEnrollmentRow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QVBoxLayout>

namespace quenrow {

namespace {

using Slider = BehaviorTexts::Slider;

// Creates a checkbox that writes straight to one preference. A null setter leaves it unconnected,
// for callers whose change needs more than a single write and who connect their own slot. The
// preferences are captured by reference, so they must outlive the parent widget. The toggled
// signal also fires when code flips the box, so a bare setChecked() would write to the preferences
// too.
QCheckBox *toggle(const QString &title, void (UserPreferences::*setter)(bool),
                  UserPreferences &preferences, QWidget *parent)
{
    auto *box = new QCheckBox(title, parent);
    if (setter)
        QObject::connect(box, &QCheckBox::toggled, parent,
                         [&preferences, setter](bool on) { (preferences.*setter)(on); });
    return box;
}

// The box starts without a parent; the constructor's column adopts it when the build method's
// result is added.
QGroupBox *section(const QString &title)
{
    return new QGroupBox(title);
}

} // namespace

BehaviorPane::BehaviorPane(UserPreferences &preferences, NotificationHub &notifications,
                           Clock &clock, FocusAuthorization requestFocusAuthorization,
                           QWidget *parent)
    : SettingsPane(preferences, parent)
    , m_notifications(notifications)
    , m_clock(clock)
    , m_requestFocusAuthorization(std::move(requestFocusAuthorization))
{
    setObjectName(QStringLiteral("behaviorPane"));
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(buildRecorder());
    stack->addWidget(buildLinks());
    stack->addWidget(buildLifecycle());
    stack->addWidget(buildShortcut());
    stack->addWidget(buildTray());
    stack->addWidget(buildDoNotDisturb());
    stack->addWidget(buildUpdates());
    stack->addWidget(buildStartup());
    stack->addWidget(buildSync());

    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(
        new PaneScaffold(BehaviorTexts::title, BehaviorTexts::subtitle, content, this));
    // readLists() has not been called at this point, since it runs when the pane is shown. This
    // call and the next still give both boxes their system default row, so they are usable
    // beforehand.
    fillBrowserBox();
    fillMicrophoneBox();
    // Comes last because refresh() dereferences the widgets that the build methods created.
    startRefreshing();
}

QWidget *BehaviorPane::buildRecorder()
{
    QGroupBox *group = section(BehaviorTexts::recorderSection);
    auto *rows = new QVBoxLayout(group);
    rows->setSpacing(10);
    UserPreferences &prefs = preferences();

    // No setter is passed because switching this on may also have to record consent, which
    // setAutoRecord() takes care of.
    m_autoRecord = toggle(BehaviorTexts::autoRecordTitle, nullptr, prefs, group);
    m_autoRecord->setObjectName(QStringLiteral("autoRecord"));
    connect(m_autoRecord, &QCheckBox::toggled, this, &BehaviorPane::setAutoRecord);
    // Starts empty; refresh() supplies the text, which depends on whether consent has been
    // recorded.
    m_autoRecordCaption = PaneWidgets::caption(QString(), group);
    m_autoRecordCaption->setObjectName(QStringLiteral("autoRecordCaption"));
    rows->addWidget(PaneWidgets::withCaption(m_autoRecord, m_autoRecordCaption, group));

    m_autoStop =
        toggle(BehaviorTexts::autoStopTitle, &UserPreferences::setAutoStopRecording, prefs, group);
    m_autoStop->setObjectName(QStringLiteral("autoStop"));
    m_autoStopCaption = PaneWidgets::caption(QString(), group);
    m_autoStopCaption->setObjectName(QStringLiteral("autoStopCaption"));
    rows->addWidget(PaneWidgets::withCaption(m_autoStop, m_autoStopCaption, group));

    m_maxRecordingLabel = PaneWidgets::valueLabel(group);
    m_maxRecordingLabel->setObjectName(QStringLiteral("maxRecordingLabel"));
    // Moving the slider only writes the preference. The value label beside it is set in refresh(),
    // so it shows what was stored and not the raw slider position.
    m_maxRecording = PaneWidgets::stepSlider(
        BehaviorTexts::range(Slider::maxRecordingMinutes),
        [this](qint64 minutes) { preferences().setMaxRecordingMinutes(minutes); }, group);
    m_maxRecording->setObjectName(QStringLiteral("maxRecording"));
    QVBoxLayout *maximum = PaneWidgets::sliderColumn(BehaviorTexts::maxRecordingTitle, 12,
                                                     m_maxRecordingLabel, m_maxRecording, group);
    maximum->addWidget(PaneWidgets::caption(BehaviorTexts::maxRecordingCaption, group, 10));
    rows->addLayout(maximum);

    m_nudge =
        toggle(BehaviorTexts::nudgeTitle, &UserPreferences::setMonologueNudgeEnabled, prefs, group);
    m_nudge->setObjectName(QStringLiteral("nudge"));
    rows->addWidget(PaneWidgets::withCaption(
        m_nudge, PaneWidgets::caption(BehaviorTexts::nudgeCaption, group), group));
    // A separate widget, so that refresh() can hide the three nudge sliders together when the
    // nudge is off.
    rows->addWidget(buildNudgeBlock());

    m_voice = new VoiceEnrollmentRow(prefs, m_clock, group);
    rows->addWidget(m_voice);

    auto *form = new QFormLayout;
    m_microphone = new QComboBox(group);
    m_microphone->setObjectName(QStringLiteral("microphone"));
    // The activated signal comes only from a choice the user makes. Filling the box or selecting a
    // row from refresh() therefore does not write the preference back.
    connect(m_microphone, &QComboBox::activated, this, [this](int index) {
        const QString uid = m_microphone->itemData(index).toString();
        // The empty tag is the system default: no device pinned.
        preferences().setMicDeviceUID(uid.isEmpty() ? std::nullopt : std::optional(uid));
    });
    form->addRow(BehaviorTexts::microphoneTitle, m_microphone);
    rows->addLayout(form);
    rows->addWidget(PaneWidgets::caption(BehaviorTexts::microphoneCaption, group));
    return group;
}

// Builds the three nudge sliders through one local lambda, which hands the new widgets back
// through references to the member pointers. The block has no parent until buildRecorder() adds it
// to its rows.
QWidget *BehaviorPane::buildNudgeBlock()
{
    m_nudgeBlock = new QWidget;
    m_nudgeBlock->setObjectName(QStringLiteral("nudgeBlock"));
    auto *blocks = new QVBoxLayout(m_nudgeBlock);
    // The left inset sets the sliders under the nudge checkbox they belong to.
    blocks->setContentsMargins(24, 0, 0, 0);
    blocks->setSpacing(10);

    // The label and slider arguments are references to members, so the assignments inside fill
    // those members. The caption argument is a pointer to a pointer because it is optional: the
    // threshold passes null and gets no caption.
    const auto block = [this, blocks](const QString &title, Slider which, QLabel *&value,
                                      QSlider *&slider, QLabel **below,
                                      void (UserPreferences::*setter)(qint64)) {
        value = PaneWidgets::valueLabel(m_nudgeBlock);
        // The setter is captured by value, because this lambda's parameters are gone by the time
        // the slider moves.
        slider = PaneWidgets::stepSlider(
            BehaviorTexts::range(which),
            [this, setter](qint64 written) { (preferences().*setter)(written); }, m_nudgeBlock);
        QVBoxLayout *column = PaneWidgets::sliderColumn(title, 11, value, slider, m_nudgeBlock);
        if (below) {
            *below = PaneWidgets::caption(QString(), m_nudgeBlock, 10);
            column->addWidget(*below);
        }
        blocks->addLayout(column);
    };
    block(BehaviorTexts::nudgeThresholdTitle, Slider::nudgeThreshold, m_thresholdLabel, m_threshold,
          nullptr, &UserPreferences::setMonologueNudgeThresholdSeconds);
    block(BehaviorTexts::nudgeAutoDismissTitle, Slider::nudgeAutoDismiss, m_autoDismissLabel,
          m_autoDismiss, &m_autoDismissCaption,
          &UserPreferences::setMonologueNudgeAutoDismissSeconds);
    block(BehaviorTexts::nudgeRepeatTitle, Slider::nudgeRepeat, m_repeatLabel, m_repeat,
          &m_repeatCaption, &UserPreferences::setMonologueNudgeRepeatSeconds);
    // The names can be set only now, since the calls above are what give these pointers a value.
    m_threshold->setObjectName(QStringLiteral("threshold"));
    m_autoDismiss->setObjectName(QStringLiteral("autoDismiss"));
    m_repeat->setObjectName(QStringLiteral("repeat"));
    return m_nudgeBlock;
}

QWidget *BehaviorPane::buildLinks()
{
    QGroupBox *group = section(BehaviorTexts::linksSection);
    auto *form = new QFormLayout(group);
    m_browser = new QComboBox(group);
    m_browser->setObjectName(QStringLiteral("browser"));
    // The row's tag is stored as it is, so choosing the system default writes an empty string. The
    // microphone box differs: it turns its empty tag into no value.
    connect(m_browser, &QComboBox::activated, this, [this](int index) {
        preferences().setJoinBrowserBundleID(m_browser->itemData(index).toString());
    });
    form->addRow(BehaviorTexts::openLinksTitle, m_browser);
    return group;
}

QWidget *BehaviorPane::buildLifecycle()
{
    QGroupBox *group = section(BehaviorTexts::lifecycleSection);
    auto *rows = new QVBoxLayout(group);
    UserPreferences &prefs = preferences();
    // The switches in this group have no side effects of their own here, so each one is wired
    // directly to its setter.
    m_autoDismissAtStart = toggle(BehaviorTexts::autoDismissAtStartTitle,
                                  &UserPreferences::setAutoDismissAtStart, prefs, group);
    rows->addWidget(m_autoDismissAtStart);
    m_smartSilence = toggle(BehaviorTexts::smartSilenceTitle,
                            &UserPreferences::setSmartSilenceOnJoin, prefs, group);
    rows->addWidget(PaneWidgets::withCaption(
        m_smartSilence, PaneWidgets::caption(BehaviorTexts::smartSilenceCaption, group), group));
    m_quiz =
        toggle(BehaviorTexts::quizTitle, &UserPreferences::setRequireQuizToDismiss, prefs, group);
    rows->addWidget(PaneWidgets::withCaption(
        m_quiz, PaneWidgets::caption(BehaviorTexts::quizCaption, group), group));
    return group;
}

QWidget *BehaviorPane::buildShortcut()
{
    QGroupBox *group = section(BehaviorTexts::shortcutSection);
    auto *stack = new QVBoxLayout(group);
    stack->setSpacing(6);
    auto *form = new QFormLayout;
    // Its handler listens to textEdited, which, unlike textChanged, is not emitted when code sets
    // the text. Filling the field from refresh() therefore stores nothing.
    m_shortcutName = new QLineEdit(group);
    m_shortcutName->setObjectName(QStringLiteral("shortcutName"));
    // Every keystroke as typed; the runner trims the name when it runs it.
    connect(m_shortcutName, &QLineEdit::textEdited, this,
            [this](const QString &text) { preferences().setPreMeetingShortcutName(text); });
    form->addRow(BehaviorTexts::shortcutNameTitle, m_shortcutName);
    m_shortcutMinutes = new QComboBox(group);
    m_shortcutMinutes->setObjectName(QStringLiteral("shortcutMinutes"));
    // Each row carries its minutes as data. The handler reads that number back and refresh()
    // searches for it, so the wording of a row can change without affecting what is stored.
    for (const qint64 minutes : BehaviorTexts::runChoices())
        m_shortcutMinutes->addItem(BehaviorTexts::runOption(minutes), minutes);
    connect(m_shortcutMinutes, &QComboBox::activated, this, [this](int index) {
        preferences().setPreMeetingShortcutMinutes(m_shortcutMinutes->itemData(index).toLongLong());
    });
    form->addRow(BehaviorTexts::runTitle, m_shortcutMinutes);
    stack->addLayout(form);
    // Set once here and left alone by refresh(), because neither folder in the text comes from the
    // preferences.
    m_shortcutCaption = PaneWidgets::caption(
        BehaviorTexts::shortcutCaption(ShortcutRunner::shortcutsFolder(), XdgPaths::home()), group);
    m_shortcutCaption->setObjectName(QStringLiteral("shortcutCaption"));
    stack->addWidget(m_shortcutCaption);
    return group;
}

QWidget *BehaviorPane::buildTray()
{
    QGroupBox *group = section(BehaviorTexts::traySection);
    auto *rows = new QVBoxLayout(group);
    UserPreferences &prefs = preferences();
    m_countdown =
        toggle(BehaviorTexts::countdownTitle, &UserPreferences::setShowMenuBarText, prefs, group);
    rows->addWidget(m_countdown);
    m_tomorrow =
        toggle(BehaviorTexts::tomorrowTitle, &UserPreferences::setShowTomorrowInMenu, prefs, group);
    rows->addWidget(PaneWidgets::withCaption(
        m_tomorrow, PaneWidgets::caption(BehaviorTexts::tomorrowCaption, group), group));
    m_preview = new QPushButton(BehaviorTexts::previewButton, group);
    m_preview->setObjectName(QStringLiteral("previewAlert"));
    m_preview->setAutoDefault(false);
    // The symbol is drawn once, with the button text colour and pixel ratio in force while the
    // pane is being built.
    m_preview->setIcon(QIcon(QPixmap::fromImage(
        SystemSymbol::image(BehaviorTexts::previewSymbol, 16, palette().color(QPalette::ButtonText),
                            devicePixelRatioF()))));
    // The pane only posts the request and shows no preview itself.
    connect(m_preview, &QPushButton::clicked, this,
            [this] { m_notifications.post(NotificationHub::Name::quenrowRequestStylePreview); });
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_preview);
    // The stretch takes the rest of the row, so the button keeps its natural width.
    buttonRow->addStretch(1);
    rows->addLayout(buttonRow);
    return group;
}

QWidget *BehaviorPane::buildDoNotDisturb()
{
    QGroupBox *group = section(BehaviorTexts::doNotDisturbSection);
    auto *rows = new QVBoxLayout(group);
    // No setter is passed because switching this on can also start an authorization request, which
    // the connected slot handles.
    m_doNotDisturb = toggle(BehaviorTexts::doNotDisturbTitle, nullptr, preferences(), group);
    m_doNotDisturb->setObjectName(QStringLiteral("doNotDisturb"));
    connect(m_doNotDisturb, &QCheckBox::toggled, this,
            &BehaviorPane::setSuppressDuringDoNotDisturb);
    rows->addWidget(PaneWidgets::withCaption(
        m_doNotDisturb, PaneWidgets::caption(BehaviorTexts::doNotDisturbCaption, group), group));
    return group;
}

QWidget *BehaviorPane::buildUpdates()
{
    QGroupBox *group = section(BehaviorTexts::updatesSection);
    auto *rows = new QVBoxLayout(group);
    // The setter tells the update checker; the pane posts nothing itself.
    m_beta = toggle(BehaviorTexts::betaTitle, &UserPreferences::setBetaChannelEnabled,
                    preferences(), group);
    m_beta->setObjectName(QStringLiteral("beta"));
    rows->addWidget(PaneWidgets::withCaption(
        m_beta, PaneWidgets::caption(BehaviorTexts::betaCaption, group), group));
    return group;
}

QWidget *BehaviorPane::buildStartup()
{
    QGroupBox *group = section(BehaviorTexts::startupSection);
    auto *rows = new QVBoxLayout(group);
    // The slot must also add or remove the login item, so a plain preference setter would not be
    // enough.
    m_launchAtLogin = toggle(BehaviorTexts::launchAtLoginTitle, nullptr, preferences(), group);
    m_launchAtLogin->setObjectName(QStringLiteral("launchAtLogin"));
    connect(m_launchAtLogin, &QCheckBox::toggled, this, &BehaviorPane::setLaunchAtLogin);
    rows->addWidget(m_launchAtLogin);
    return group;
}

QWidget *BehaviorPane::buildSync()
{
    QGroupBox *group = section(BehaviorTexts::syncSection);
    auto *rows = new QVBoxLayout(group);
    auto *row = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(PaneWidgets::text(BehaviorTexts::sharedFolderTitle, 13, QFont::Normal, group));
    // Left empty here; refresh() writes the folder in use, either the chosen one or the default.
    m_sharedFolder = PaneWidgets::caption(QString(), group);
    m_sharedFolder->setObjectName(QStringLiteral("sharedFolder"));
    // Lets the user select the path with the mouse and copy it.
    m_sharedFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(m_sharedFolder);
    row->addLayout(texts, 1);
    m_chooseFolder = new QPushButton(BehaviorTexts::chooseButton, group);
    m_chooseFolder->setAutoDefault(false);
    connect(m_chooseFolder, &QPushButton::clicked, this, &BehaviorPane::chooseSharedFolder);
    row->addWidget(m_chooseFolder, 0, Qt::AlignTop);
    // refresh() enables this button only while a usable folder choice is stored, since otherwise
    // there is nothing to undo.
    m_useDefaultFolder = new QPushButton(BehaviorTexts::useDefaultButton, group);
    m_useDefaultFolder->setAutoDefault(false);
    connect(m_useDefaultFolder, &QPushButton::clicked, this, &BehaviorPane::useDefaultSharedFolder);
    row->addWidget(m_useDefaultFolder, 0, Qt::AlignTop);
    rows->addLayout(row);
    rows->addWidget(PaneWidgets::caption(BehaviorTexts::sharedFolderCaption, group));
    return group;
}

void BehaviorPane::showEvent(QShowEvent *event)
{
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. Only a show made by the program reads the lists again.
    if (!event->spontaneous()) {
        // Reading must come before filling, because the two fill methods use only the stored lists
        // and do not query the system.
        readLists();
        fillBrowserBox();
        fillMicrophoneBox();
    }
    SettingsPane::showEvent(event);
}

// Takes a snapshot of the browsers, the input devices and the default input. A device plugged in
// while the pane stays open does not appear until the lists are read again.
void BehaviorPane::readLists()
{
    m_browsers = BrowserUtilities::installedBrowsers();
    m_micDevices = AudioInputDevices::list();
    m_systemDefaultMic = AudioInputDevices::systemDefaultInput();
}

void BehaviorPane::fillBrowserBox()
{
    // Clearing and adding rows moves the current index. The blocker holds back the signals this
    // causes until the method returns.
    const QSignalBlocker blocker(m_browser);
    m_browser->clear();
    // The empty tag is what refresh() finds when the stored browser identifier is empty.
    m_browser->addItem(BehaviorTexts::systemDefault, QString());
    for (const BrowserEntry &browser : std::as_const(m_browsers))
        m_browser->addItem(browser.name, browser.bundleID);
    // Adding the first row to an empty box selects it. Dropping that selection keeps the box from
    // showing the system default when another browser is stored; refresh() then picks the matching
    // row.
    m_browser->setCurrentIndex(-1);
}

void BehaviorPane::fillMicrophoneBox()
{
    const QSignalBlocker blocker(m_microphone);
    m_microphone->clear();
    // The first row includes the name of the current default input when one is known. Its tag
    // stays empty either way, so the choice follows the system and is not tied to that device.
    m_microphone->addItem(
        BehaviorTexts::systemDefaultMicrophone(
            m_systemDefaultMic ? std::optional(m_systemDefaultMic->name) : std::nullopt),
        QString());
    for (const AudioInputDevices::Device &device : std::as_const(m_micDevices))
        m_microphone->addItem(device.name, device.id);
    // As in the browser box, undoes the automatic selection of the first row and leaves the choice
    // to refresh().
    m_microphone->setCurrentIndex(-1);
}

// Consent is kept beside the preferences under the recording coordinator's own key, so both sides
// read the same value.
bool BehaviorPane::hasAutoRecordConsent() const
{
    return preferences().defaults().boolValue(RecordingCoordinator::autoRecordConsentKey);
}

void BehaviorPane::setAutoRecord(bool on)
{
    // Switching off changes only this preference. Consent already recorded stays, so switching on
    // again later does not need to write it a second time.
    preferences().setAutoRecordMeetings(on);
    // Switching it on is a choice the user makes here, as a manual start is.
    if (on && !hasAutoRecordConsent())
        preferences().defaults().setValue(RecordingCoordinator::autoRecordConsentKey, true);
}

void BehaviorPane::setSuppressDuringDoNotDisturb(bool on)
{
    // Stored before the request starts and not changed by its outcome, so the checkbox keeps the
    // user's choice while the answer is pending.
    preferences().setSuppressDuringFocus(on);
    // Switching off asks nothing and revokes nothing.
    if (on && m_requestFocusAuthorization)
        authorizeFocus(this, m_requestFocusAuthorization);
}

// Both arguments are taken by value so that they live in the coroutine's own frame: the caller
// returns at the first suspension, and the pane may be destroyed before the answer comes. The
// caller drops the returned task, which does not stop the coroutine, as a QCoro task starts at
// once and runs on detached.
QCoro::Task<> BehaviorPane::authorizeFocus(QPointer<BehaviorPane> self, FocusAuthorization request)
{
    // The answer itself is not used; the signal below says only that the request has ended.
    co_await request();
    // The QPointer turns null when the pane is deleted during the wait, and then there is nobody
    // to signal.
    if (self)
        Q_EMIT self->focusAuthorizationFinished();
}

void BehaviorPane::setLaunchAtLogin(bool on)
{
    // Written first and not rolled back, so the stored choice stands even when changing the login
    // item fails.
    preferences().setLaunchAtLogin(on);
    // The toggle shows the stored choice, not whether the entry exists; a failure
    // is only logged.
    const auto changed = on ? LoginItem::registerItem() : LoginItem::unregisterItem();
    if (!changed)
        Console::write(BehaviorTexts::launchAtLoginFailedPrefix + changed.error().description());
}

QFileDialog *BehaviorPane::folderDialog() const
{
    return m_folderDialog;
}

void BehaviorPane::chooseSharedFolder()
{
    // One dialog at a time: pressing the button again while it is open does nothing.
    if (m_folderDialog)
        return;
    auto *dialog = new QFileDialog(this, BehaviorTexts::sharedFolderTitle);
    dialog->setObjectName(QStringLiteral("sharedFolderDialog"));
    // The dialog deletes itself when it closes, so no code here has to free it, and the next press
    // builds a new one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    // This signal is emitted only when a folder is accepted, so cancelling leaves the stored
    // choice as it was.
    connect(dialog, &QFileDialog::fileSelected, this, &BehaviorPane::setSharedFolder);
    m_folderDialog = dialog;
    // open() returns at once and makes the dialog window-modal. The result arrives later through
    // the connection above, so nothing after this line could use it.
    dialog->open();
}

void BehaviorPane::setSharedFolder(const QString &path)
{
    // A relative path would mean a different folder depending on the working directory, so it is
    // dropped without touching the stored value.
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return;
    // Cleaning removes redundant parts before storing: /srv/a/../shared/ becomes /srv/shared. It
    // works on the text alone and does not check that the folder exists.
    preferences().defaults().setValue(SharedKeyValueStore::folderDefaultsKey,
                                      QDir::cleanPath(path));
}

void BehaviorPane::useDefaultSharedFolder()
{
    // The default is expressed by the absence of the key, so the default path itself is never
    // written here. Only the setting changes; no files are moved.
    preferences().defaults().remove(SharedKeyValueStore::folderDefaultsKey);
}

namespace {

// The folder the shared settings live in, as the store picks it at launch.
std::optional<QString> chosenSharedFolder(const UserDefaults &defaults)
{
    // A missing key and a stored empty string are treated alike from here on.
    const QString folder =
        defaults.stringValue(SharedKeyValueStore::folderDefaultsKey).value_or(QString());
    // Applies the same test as setSharedFolder(), because the stored value may have been written
    // some other way. With a relative path stored, the pane shows the default folder and keeps the
    // default button disabled.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return std::nullopt;
    return folder;
}

QString defaultSharedFolder()
{
    // Finding the support directory can throw. An empty path is returned instead, so that one
    // missing folder does not abort the whole refresh.
    try {
        return DataFolders::supportDirectory();
    } catch (const std::exception &) {
        return QString();
    }
}

} // namespace

// Copies the stored state into the controls. Updates go through the PaneWidgets helpers and not
// the widgets' own setters, because several controls are connected to slots that write
// preferences. A control added to the pane needs a line here, or it will not show its stored
// value.
void BehaviorPane::refresh()
{
    UserPreferences &prefs = preferences();
    PaneWidgets::setChecked(m_autoRecord, prefs.autoRecordMeetings());
    m_autoRecordCaption->setText(BehaviorTexts::autoRecordCaption(hasAutoRecordConsent()));
    PaneWidgets::setChecked(m_autoStop, prefs.autoStopRecording());
    m_autoStopCaption->setText(BehaviorTexts::autoStopCaption(prefs.autoStopGraceSeconds(),
                                                              prefs.autoStopSilenceSeconds()));
    m_maxRecordingLabel->setText(BehaviorTexts::maxRecordingLabel(prefs.maxRecordingMinutes()));
    // The same range that built the slider turns the stored minutes into a slider position, so the
    // two stay consistent.
    PaneWidgets::setSliderPosition(
        m_maxRecording,
        BehaviorTexts::range(Slider::maxRecordingMinutes).position(prefs.maxRecordingMinutes()));

    PaneWidgets::setChecked(m_nudge, prefs.monologueNudgeEnabled());
    // Hiding the block does not skip the updates below; its sliders are already correct when the
    // nudge is switched on.
    m_nudgeBlock->setVisible(prefs.monologueNudgeEnabled());
    const qint64 threshold = prefs.monologueNudgeThresholdSeconds();
    m_thresholdLabel->setText(BehaviorTexts::thresholdLabel(threshold));
    PaneWidgets::setSliderPosition(
        m_threshold, BehaviorTexts::range(Slider::nudgeThreshold).position(threshold));
    // Read once, so the label, the caption and the slider describe the same value.
    const qint64 dismiss = prefs.monologueNudgeAutoDismissSeconds();
    m_autoDismissLabel->setText(BehaviorTexts::autoDismissLabel(dismiss));
    m_autoDismissCaption->setText(BehaviorTexts::autoDismissCaption(dismiss));
    PaneWidgets::setSliderPosition(
        m_autoDismiss, BehaviorTexts::range(Slider::nudgeAutoDismiss).position(dismiss));
    const qint64 repeat = prefs.monologueNudgeRepeatSeconds();
    m_repeatLabel->setText(BehaviorTexts::repeatLabel(repeat));
    m_repeatCaption->setText(BehaviorTexts::repeatCaption(repeat));
    PaneWidgets::setSliderPosition(m_repeat,
                                   BehaviorTexts::range(Slider::nudgeRepeat).position(repeat));

    // The enrollment row manages its own controls, so the refresh is passed on to it.
    m_voice->refresh();
    // A device or browser that is not there matches no row and shows no selection.
    PaneWidgets::setCurrentIndex(m_microphone,
                                 m_microphone->findData(prefs.micDeviceUID().value_or(QString())));
    // An empty identifier matches the first row, whose tag is empty as well.
    PaneWidgets::setCurrentIndex(m_browser, m_browser->findData(prefs.joinBrowserBundleID()));

    PaneWidgets::setChecked(m_autoDismissAtStart, prefs.autoDismissAtStart());
    PaneWidgets::setChecked(m_smartSilence, prefs.smartSilenceOnJoin());
    PaneWidgets::setChecked(m_quiz, prefs.requireQuizToDismiss());
    PaneWidgets::setText(m_shortcutName, prefs.preMeetingShortcutName());
    PaneWidgets::setCurrentIndex(m_shortcutMinutes,
                                 m_shortcutMinutes->findData(prefs.preMeetingShortcutMinutes()));
    PaneWidgets::setChecked(m_countdown, prefs.showMenuBarText());
    PaneWidgets::setChecked(m_tomorrow, prefs.showTomorrowInMenu());
    PaneWidgets::setChecked(m_doNotDisturb, prefs.suppressDuringFocus());
    PaneWidgets::setChecked(m_beta, prefs.betaChannelEnabled());
    PaneWidgets::setChecked(m_launchAtLogin, prefs.launchAtLogin());

    // Read once for both uses below, so the path shown and the state of the default button cannot
    // disagree.
    const std::optional<QString> chosen = chosenSharedFolder(prefs.defaults());
    // The argument of value_or() is evaluated even when a folder was chosen, so the default is
    // looked up on each refresh and must not throw when the lookup fails.
    m_sharedFolder->setText(
        BehaviorTexts::withTilde(chosen.value_or(defaultSharedFolder()), XdgPaths::home()));
    m_useDefaultFolder->setEnabled(chosen.has_value());
}

} // namespace quenrow
