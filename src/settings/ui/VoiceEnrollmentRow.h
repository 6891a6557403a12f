#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

namespace quenrow {

class Clock;
class UserPreferences;
class VoiceEnrollmentController;
class VoiceEnrollmentSheet;

// The Behavior pane's row that says whether the user's voice is enrolled, and
// enrolls, re-enrolls or clears it. It shows the preferences; each showing first
// has them pick up what the enrollment store holds on disk, so an enrollment
// removed while the window was closed shows as gone.
class VoiceEnrollmentRow : public QWidget
{
    Q_OBJECT

public:
    VoiceEnrollmentRow(UserPreferences &preferences, Clock &clock, QWidget *parent = nullptr);
    ~VoiceEnrollmentRow() override;

    QLabel *status() const { return m_status; }
    QPushButton *enrollButton() const { return m_enroll; }
    QPushButton *reenrollButton() const { return m_reenroll; }
    QPushButton *clearButton() const { return m_clear; }
    // Absent while no sheet is open.
    VoiceEnrollmentSheet *sheet() const;

    // Reads the two enrollment preferences into the status and the buttons.
    void refresh();
    // Opens the enrollment sheet, window-modal over the settings window.
    void openSheet();
    void clearEnrollment();

protected:
    void showEvent(QShowEvent *event) override;

private:
    VoiceEnrollmentController &controller();
    void sheetDismissed();
    void reloadFromStore();

    UserPreferences &m_preferences;
    Clock &m_clock;
    // Made on first use and kept, so re-enrolling joins a model install it started.
    std::unique_ptr<VoiceEnrollmentController> m_controller;
    QPointer<VoiceEnrollmentSheet> m_sheet;
    QLabel *m_status = nullptr;
    QPushButton *m_enroll = nullptr;
    QPushButton *m_reenroll = nullptr;
    QPushButton *m_clear = nullptr;
};

} // namespace quenrow
