#pragma once

#include "recording/RecordingServices.h"

#include <optional>
#include <vector>

namespace quenrow {

class VoiceEnrollmentStore;

// The installed-on-disk checks of the speech and diarization models, and the enrolled
// voice read from the shared enrollment store.
RecordingChecks installedRecordingChecks();

// The enrolled voice for the speaker tracker; none without a complete enrollment, or
// when the sample cannot be used (unreadable, not mono), which is logged.
std::optional<std::vector<float>> readEnrollmentForTracker(const VoiceEnrollmentStore &store);

} // namespace quenrow
