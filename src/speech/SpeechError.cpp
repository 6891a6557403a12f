/*
 * Turns an engine failure into one readable line: a fixed sentence chosen by the error code, with
 * the detail added when there is one.
 */
#include "speech/SpeechError.h"

namespace quenrow::speech {

namespace {

const char *codeText(SpeechErrorCode code)
{
    switch (code) {
    case SpeechErrorCode::FileUnreadable:
        return "The model file could not be read";
    case SpeechErrorCode::ArchiveMalformed:
        return "The model file is damaged";
    case SpeechErrorCode::WeightsMalformed:
        return "The model weights are damaged";
    case SpeechErrorCode::ConfigInvalid:
        return "The model configuration is invalid";
    case SpeechErrorCode::UnsupportedModel:
        return "The model is not supported";
    case SpeechErrorCode::TokenizerInvalid:
        return "The model's tokenizer is invalid";
    case SpeechErrorCode::AudioUnreadable:
        return "The audio could not be read";
    case SpeechErrorCode::AudioTooShort:
        return "The audio is too short to transcribe";
    case SpeechErrorCode::AudioTooLong:
        return "The audio is too long to transcribe in one piece";
    case SpeechErrorCode::Cancelled:
        return "Transcription was cancelled";
    case SpeechErrorCode::InvalidRequest:
        return "The request does not fit the engine's state";
    }
    // Reached only by a value that has no case above. The switch has no default, so a compiler can
    // warn when a new code lacks its text.
    return "Speech engine error";
}

} // namespace

std::string SpeechError::description() const
{
    std::string text = codeText(code);
    // AudioTooShort with the detail "less than 160 samples" reads "The audio is too short to
    // transcribe: less than 160 samples".
    if (!detail.empty())
        text += ": " + detail;
    return text;
}

} // namespace quenrow::speech
