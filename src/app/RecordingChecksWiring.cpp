/*
 * Supplies the recording checks as callables, so the disk and the enrollment store are read when a
 * check runs, not when the set is built. readEnrollmentForTracker() turns a failed load into no
 * voice plus a warning, letting the caller go on without enrollment.
 */
#include "app/RecordingChecksWiring.h"

#include "base/Logging.h"
#include "speakers/VoiceEnrollmentStore.h"
#include "transcription/ParakeetInstaller.h"
#include "transcription/SortformerInstaller.h"

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcRecordingChecks, "RecordingCoordinator")

RecordingChecks installedRecordingChecks()
{
    RecordingChecks checks;
    checks.speechModelInstalled = [] { return ParakeetInstaller::hasCompleteInstallOnDisk(); };
    checks.diarizationModelInstalled = [] {
        return SortformerInstaller::hasCompleteInstallOnDisk();
    };
    checks.readEnrollment = [] { return readEnrollmentForTracker(VoiceEnrollmentStore::shared()); };
    return checks;
}

std::optional<std::vector<float>> readEnrollmentForTracker(const VoiceEnrollmentStore &store)
{
    auto samples = store.loadAudio();
    if (!samples.ok()) {
        qCWarning(lcRecordingChecks).noquote()
            << QStringLiteral("voice enrollment not used for speaker tracking: %1")
                   .arg(samples.error().description());
        return std::nullopt;
    }
    // Moved out of the local result, so the sample buffer isn't copied.
    return std::move(samples.value());
}

} // namespace quenrow
