#pragma once

#include "base/CancellationToken.h"
#include "speakers/VoiceEnrollmentRecorder.h"
#include "speakers/VoiceEnrollmentSheetPhase.h"
#include "speakers/VoiceEnrollmentStore.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace quenrow {

class Clock;
struct ModelInstallState;
class SortformerInstaller;
class UserPreferences;

// Runs the enrollment of the user's voice behind the enrollment sheet: makes sure the
// diarization model is installed (starting or joining its install), counts down 3-2-1,
// records 12 s from the chosen microphone, saves the take and has the preferences pick
// up the new state. Everything the sheet shows is `phase`. Main thread only; failures
// end in a phase, never leave it.
class VoiceEnrollmentController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(quenrow::VoiceEnrollmentSheetPhase phase READ phase NOTIFY phaseChanged)

public:
    struct Services
    {
        VoiceEnrollmentStore store;
        SortformerInstaller &installer;
        UserPreferences &preferences;
        Clock &clock;
        // Whether the diarization model is installed; the installer's check when empty.
        std::function<bool()> sortformerInstalled;
        // A sound-server recorder when empty.
        std::unique_ptr<EnrollmentRecording> recorder;
    };

    static constexpr std::chrono::seconds countdownStep {1};
    static constexpr std::chrono::seconds recordingLength {12};
    static constexpr double savedSampleRate = 48000.0;

    explicit VoiceEnrollmentController(Services services, QObject *parent = nullptr);
    // The shared store, installer and preferences, on the system clock.
    static std::unique_ptr<VoiceEnrollmentController> makeShared(QObject *parent = nullptr);
    ~VoiceEnrollmentController() override;

    const VoiceEnrollmentSheetPhase &phase() const { return m_phase; }
    // This controller started the install that runs, and may cancel it.
    bool ownsSortformerInstall() const { return m_ownsSortformerInstall; }

    // The sheet calls it each time it is shown.
    void refresh();
    void start();
    void cancel();
    void downloadSortformer();
    void cancelSortformerDownload();
    void clearEnrollment();

Q_SIGNALS:
    void phaseChanged(const quenrow::VoiceEnrollmentSheetPhase &phase);

protected:
    // Tests show the sheet any phase through it.
    void setPhase(const VoiceEnrollmentSheetPhase &phase);

private:
    VoiceEnrollmentSheetPhase introPhase() const;
    void beginRecording();
    void finishRecording();
    void failRecording(const QString &message);
    void observeInstaller(const ModelInstallState &state);
    void endInstallerObservation();

    static QCoro::Task<> runCountdown(QPointer<VoiceEnrollmentController> self, Clock &clock,
                                      CancellationToken token);
    static QCoro::Task<> runRecording(QPointer<VoiceEnrollmentController> self, Clock &clock,
                                      CancellationToken token);
    static QCoro::Task<> awaitInstall(SortformerInstaller &installer, CancellationToken token);

    VoiceEnrollmentStore m_store;
    SortformerInstaller &m_installer;
    UserPreferences &m_preferences;
    Clock &m_clock;
    std::function<bool()> m_sortformerInstalled;
    std::unique_ptr<EnrollmentRecording> m_recorder;

    VoiceEnrollmentSheetPhase m_phase = VoiceEnrollmentSheetPhase::intro(false);
    std::unique_ptr<CancellationSource> m_countdownTask;
    std::unique_ptr<CancellationSource> m_recordTask;
    std::unique_ptr<CancellationSource> m_sortformerTask;
    QMetaObject::Connection m_sortformerObservation;
    // Tells the current observation's deliveries from those of an ended one.
    quint64 m_observation = 0;
    bool m_ownsSortformerInstall = false;
    // Tells the recorder reports of the current take from those of an ended one.
    quint64 m_take = 0;
};

} // namespace quenrow
