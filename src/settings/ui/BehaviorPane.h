#pragma once

#include "calendar/BrowserUtilities.h"
#include "capture/AudioInputDevices.h"
#include "settings/ui/SettingsPane.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace quenrow {

class Clock;
class NotificationHub;
class VoiceEnrollmentRow;

// The Behavior category: how Quenrow acts around a meeting, from recording and
// the talk-time nudge to join links, alerts, the pre-meeting Shortcut, the tray,
// Do Not Disturb, updates, starting at login and the shared settings folder.
// Each showing reads the installed browsers and the sound server's microphones
// afresh; they are not followed while the pane stays on screen.
class BehaviorPane : public SettingsPane
{
    Q_OBJECT

public:
    // Asks the desktop whether its Do Not Disturb can be read (the Focus monitor's
    // authorisation); empty, switching Do Not Disturb on only stores the choice.
    using FocusAuthorization = std::function<QCoro::Task<>()>;

    BehaviorPane(UserPreferences &preferences, NotificationHub &notifications, Clock &clock,
                 FocusAuthorization requestFocusAuthorization, QWidget *parent = nullptr);

    QCheckBox *autoRecord() const { return m_autoRecord; }
    QLabel *autoRecordCaption() const { return m_autoRecordCaption; }
    QCheckBox *autoStop() const { return m_autoStop; }
    QLabel *autoStopCaption() const { return m_autoStopCaption; }
    QLabel *maxRecordingLabel() const { return m_maxRecordingLabel; }
    QSlider *maxRecordingSlider() const { return m_maxRecording; }
    QCheckBox *nudge() const { return m_nudge; }
    QWidget *nudgeBlock() const { return m_nudgeBlock; }
    QLabel *thresholdLabel() const { return m_thresholdLabel; }
    QSlider *thresholdSlider() const { return m_threshold; }
    QLabel *autoDismissLabel() const { return m_autoDismissLabel; }
    QLabel *autoDismissCaption() const { return m_autoDismissCaption; }
    QSlider *autoDismissSlider() const { return m_autoDismiss; }
    QLabel *repeatLabel() const { return m_repeatLabel; }
    QLabel *repeatCaption() const { return m_repeatCaption; }
    QSlider *repeatSlider() const { return m_repeat; }
    VoiceEnrollmentRow *voiceRow() const { return m_voice; }
    QComboBox *microphone() const { return m_microphone; }
    QComboBox *browser() const { return m_browser; }
    QCheckBox *autoDismissAtStart() const { return m_autoDismissAtStart; }
    QCheckBox *smartSilence() const { return m_smartSilence; }
    QCheckBox *quiz() const { return m_quiz; }
    QLineEdit *shortcutName() const { return m_shortcutName; }
    QComboBox *shortcutMinutes() const { return m_shortcutMinutes; }
    QLabel *shortcutCaption() const { return m_shortcutCaption; }
    QCheckBox *countdown() const { return m_countdown; }
    QCheckBox *tomorrow() const { return m_tomorrow; }
    QPushButton *previewButton() const { return m_preview; }
    QCheckBox *doNotDisturb() const { return m_doNotDisturb; }
    QCheckBox *beta() const { return m_beta; }
    QCheckBox *launchAtLogin() const { return m_launchAtLogin; }
    QLabel *sharedFolder() const { return m_sharedFolder; }
    QPushButton *chooseSharedFolderButton() const { return m_chooseFolder; }
    QPushButton *useDefaultFolderButton() const { return m_useDefaultFolder; }
    // Absent while no folder is being chosen.
    QFileDialog *folderDialog() const;

    // Asks for the shared settings folder; it is stored once one is chosen.
    void chooseSharedFolder();
    void setSharedFolder(const QString &path);
    void useDefaultSharedFolder();

Q_SIGNALS:
    // A Do Not Disturb authorisation that this pane started has ended.
    void focusAuthorizationFinished();

protected:
    void refresh() override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildRecorder();
    QWidget *buildNudgeBlock();
    QWidget *buildLinks();
    QWidget *buildLifecycle();
    QWidget *buildShortcut();
    QWidget *buildTray();
    QWidget *buildDoNotDisturb();
    QWidget *buildUpdates();
    QWidget *buildStartup();
    QWidget *buildSync();

    void readLists();
    void fillBrowserBox();
    void fillMicrophoneBox();
    void setAutoRecord(bool on);
    void setSuppressDuringDoNotDisturb(bool on);
    void setLaunchAtLogin(bool on);
    bool hasAutoRecordConsent() const;
    static QCoro::Task<> authorizeFocus(QPointer<BehaviorPane> self, FocusAuthorization request);

    NotificationHub &m_notifications;
    Clock &m_clock;
    const FocusAuthorization m_requestFocusAuthorization;
    QList<BrowserEntry> m_browsers;
    QList<AudioInputDevices::Device> m_micDevices;
    std::optional<AudioInputDevices::Device> m_systemDefaultMic;

    QCheckBox *m_autoRecord = nullptr;
    QLabel *m_autoRecordCaption = nullptr;
    QCheckBox *m_autoStop = nullptr;
    QLabel *m_autoStopCaption = nullptr;
    QLabel *m_maxRecordingLabel = nullptr;
    QSlider *m_maxRecording = nullptr;
    QCheckBox *m_nudge = nullptr;
    QWidget *m_nudgeBlock = nullptr;
    QLabel *m_thresholdLabel = nullptr;
    QSlider *m_threshold = nullptr;
    QLabel *m_autoDismissLabel = nullptr;
    QLabel *m_autoDismissCaption = nullptr;
    QSlider *m_autoDismiss = nullptr;
    QLabel *m_repeatLabel = nullptr;
    QLabel *m_repeatCaption = nullptr;
    QSlider *m_repeat = nullptr;
    VoiceEnrollmentRow *m_voice = nullptr;
    QComboBox *m_microphone = nullptr;
    QComboBox *m_browser = nullptr;
    QCheckBox *m_autoDismissAtStart = nullptr;
    QCheckBox *m_smartSilence = nullptr;
    QCheckBox *m_quiz = nullptr;
    QLineEdit *m_shortcutName = nullptr;
    QComboBox *m_shortcutMinutes = nullptr;
    QLabel *m_shortcutCaption = nullptr;
    QCheckBox *m_countdown = nullptr;
    QCheckBox *m_tomorrow = nullptr;
    QPushButton *m_preview = nullptr;
    QCheckBox *m_doNotDisturb = nullptr;
    QCheckBox *m_beta = nullptr;
    QCheckBox *m_launchAtLogin = nullptr;
    QLabel *m_sharedFolder = nullptr;
    QPushButton *m_chooseFolder = nullptr;
    QPushButton *m_useDefaultFolder = nullptr;
    QPointer<QFileDialog> m_folderDialog;
};

} // namespace quenrow
