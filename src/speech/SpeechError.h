#pragma once

#include "base/Result.h"

#include <string>

namespace quenrow::speech {

enum class SpeechErrorCode {
    FileUnreadable,
    ArchiveMalformed,
    WeightsMalformed,
    ConfigInvalid,
    UnsupportedModel,
    TokenizerInvalid,
    AudioUnreadable,
    AudioTooShort,
    AudioTooLong,
    Cancelled,
    InvalidRequest,
};

// An engine failure: a fixed text per code, followed by what exactly went wrong.
struct SpeechError
{
    SpeechErrorCode code = SpeechErrorCode::FileUnreadable;
    std::string detail;

    std::string description() const;
};

template<typename T>
using SpeechResult = Result<T, SpeechError>;

inline Failure<SpeechError> speechFailure(SpeechErrorCode code, std::string detail)
{
    return Failure<SpeechError> {SpeechError {code, std::move(detail)}};
}

} // namespace quenrow::speech
