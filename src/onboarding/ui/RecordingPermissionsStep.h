#pragma once

#include "onboarding/ScreenCaptureOnboardingState.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace quenrow {

class FilledPanel;
class PermissionRow;

// The recording page: the microphone and system-audio rows, the restart banner
// after a grant that needs a new process, and the note that both are optional.
class RecordingPermissionsStep : public QWidget
{
    Q_OBJECT

public:
    struct Actions
    {
        std::function<void()> onGrantMic;
        std::function<void()> onGrantScreen;
        std::function<void()> onRestart;
    };

    explicit RecordingPermissionsStep(Actions actions, QWidget *parent = nullptr);

    void setState(bool micGranted, ScreenCaptureOnboardingState screenCaptureState,
                  bool requestingMic);

    static PermissionRow *permissionRow(const QString &icon, const QString &title,
                                        const QString &detail, bool granted, bool busy,
                                        const QString &buttonLabel, std::function<void()> action,
                                        QWidget *parent);

    PermissionRow *microphoneRow() const { return m_microphone; }
    PermissionRow *systemAudioRow() const { return m_systemAudio; }
    // Shown only while a restart is needed.
    FilledPanel *restartBanner() const { return m_banner; }
    QPushButton *restartButton() const { return m_restart; }

private:
    PermissionRow *m_microphone = nullptr;
    PermissionRow *m_systemAudio = nullptr;
    FilledPanel *m_banner = nullptr;
    QPushButton *m_restart = nullptr;
};

} // namespace quenrow
