#pragma once

#include "speakers/VoiceEnrollmentSheetPhase.h"

#include <QDialog>
#include <QList>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quenrow {

class LevelMeter;
class VoiceEnrollmentController;

// The dialog in which the user enrolls their voice. It keeps no state of its own: it
// shows the controller's phase and turns its buttons into calls on the controller or on
// `onDismiss`, which closes it. While a step runs (install, countdown, recording,
// saving) neither Escape nor closing the window dismisses it.
class VoiceEnrollmentSheet : public QDialog
{
    Q_OBJECT

public:
    enum class Action { dismiss, start, cancel, tryAgain, downloadModel, cancelDownload };
    struct Button
    {
        QString title;
        Action action = Action::dismiss;
        bool isDefault = false;
    };

    static constexpr int Width = 480;
    static inline const QString recordingPrompt = QStringLiteral(
        "\"The quick brown fox jumps over the lazy dog. My name is (say your name), and I'm "
        "testing Quenrow's voice recognition so it can tell when I'm talking versus everyone "
        "else on the call.\"");

    VoiceEnrollmentSheet(VoiceEnrollmentController &controller, std::function<void()> onDismiss,
                         QWidget *parent = nullptr);
    ~VoiceEnrollmentSheet() override;

    // The phase's buttons, left to right.
    static QList<Button> buttons(const VoiceEnrollmentSheetPhase &phase);
    // "99%": truncated, never rounded up.
    static QString percentText(double fraction);
    // "4.2 / 12 s".
    static QString timerText(double elapsedSeconds);

    // Escape: dismisses unless a step runs.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void render(const VoiceEnrollmentSheetPhase &phase);
    void rebuild(const VoiceEnrollmentSheetPhase &phase);
    void update(const VoiceEnrollmentSheetPhase &phase);
    void fillIntro(QVBoxLayout *layout, bool alreadyEnrolled);
    void fillNeedsModel(QVBoxLayout *layout);
    void fillInstalling(QVBoxLayout *layout);
    void fillFailure(QVBoxLayout *layout, const QString &heading, const QString &message);
    void fillCountdown(QVBoxLayout *layout, int seconds);
    void fillRecording(QVBoxLayout *layout);
    void fillAnalyzing(QVBoxLayout *layout);
    void fillSaved(QVBoxLayout *layout);
    void trigger(Action action);
    void dismiss();

    VoiceEnrollmentController &m_controller;
    const std::function<void()> m_onDismiss;
    VoiceEnrollmentSheetPhase m_shown;
    bool m_built = false;
    bool m_dismissing = false;

    QVBoxLayout *m_stack = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_footer = nullptr;
    // The parts that change within a phase.
    QLabel *m_percent = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_stepText = nullptr;
    QLabel *m_timer = nullptr;
    LevelMeter *m_meter = nullptr;
};

} // namespace quenrow
