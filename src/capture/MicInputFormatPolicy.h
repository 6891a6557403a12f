#pragma once

#include "base/Result.h"

#include <QString>

namespace quenrow {

// Whether the microphone's own format can be recorded from.
namespace MicInputFormatPolicy {

enum class ValidationError {
    unusableSourceFormat,
    // Kept for callers that tell the cases apart; the sound server converts
    // every format itself, so nothing raises it today.
    converterUnavailable,
};

// The generic text such an error has: neither case has words of its own.
QString description(ValidationError error);

// Accepts a finite rate above 0 with at least one channel.
Result<void, ValidationError> validateSource(double sampleRate, int channelCount);

} // namespace MicInputFormatPolicy

} // namespace quenrow
