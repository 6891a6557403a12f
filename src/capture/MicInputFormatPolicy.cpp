/*
 * Checks a source's rate and channel count, and words an error by its enum number.
 */
#include "capture/MicInputFormatPolicy.h"

#include <cmath>

namespace quenrow::MicInputFormatPolicy {

QString description(ValidationError error)
{
    return QStringLiteral("The operation could not be completed (MicInputFormatPolicy error %1).")
        .arg(int(error));
}

Result<void, ValidationError> validateSource(double sampleRate, int channelCount)
{
    // The sign test alone would let infinity and not-a-number through.
    if (!std::isfinite(sampleRate) || sampleRate <= 0 || channelCount <= 0)
        return Failure(ValidationError::unusableSourceFormat);
    return Success();
}

} // namespace quenrow::MicInputFormatPolicy
