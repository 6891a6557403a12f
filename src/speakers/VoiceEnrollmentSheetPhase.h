#pragma once

#include <QMetaType>
#include <QString>

namespace quenrow {

// What the enrollment sheet shows: one of nine steps with its values.
struct VoiceEnrollmentSheetPhase
{
    enum class Kind {
        intro,
        installingSortformer,
        sortformerInstallFailed,
        countdown,
        recording,
        failed,
        needsSortformer,
        analyzing,
        saved,
    };

    Kind kind = Kind::intro;
    bool alreadyEnrolled = false; // intro
    double fractionCompleted = 0.0; // installingSortformer
    // installingSortformer: the install step; sortformerInstallFailed, failed: the message.
    QString text;
    int seconds = 0; // countdown
    double elapsedSeconds = 0.0; // recording
    float peakLevel = 0.0f; // recording

    static VoiceEnrollmentSheetPhase intro(bool alreadyEnrolled);
    static VoiceEnrollmentSheetPhase installingSortformer(double fractionCompleted,
                                                          const QString &phase);
    static VoiceEnrollmentSheetPhase sortformerInstallFailed(const QString &message);
    static VoiceEnrollmentSheetPhase countdown(int seconds);
    static VoiceEnrollmentSheetPhase recording(double elapsedSeconds, float peakLevel);
    static VoiceEnrollmentSheetPhase failed(const QString &message);
    static VoiceEnrollmentSheetPhase needsSortformer();
    static VoiceEnrollmentSheetPhase analyzing();
    static VoiceEnrollmentSheetPhase saved();

    // A step runs that the sheet must not be closed over.
    bool isBlocking() const;
    // For logs and test failures, e.g. "recording(4.2, 0.5)".
    QString describe() const;

    bool operator==(const VoiceEnrollmentSheetPhase &) const = default;
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::VoiceEnrollmentSheetPhase)
