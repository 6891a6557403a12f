#pragma once

#include <string>
#include <vector>

namespace quenrow::speech {

struct TokenTiming
{
    std::string text; // the piece, a leading space where it starts a word
    int tokenId = 0;
    double start = 0.0; // seconds from the start of the audio
    double end = 0.0;
    float confidence = 0.0f;
};

struct WordTiming
{
    std::string text;
    double start = 0.0;
    double end = 0.0;
    float confidence = 0.0f; // the lowest of its tokens
};

struct Transcription
{
    std::string text;
    float confidence = 0.0f; // mean of the token confidences; 0 without tokens
    double duration = 0.0; // seconds of audio
    std::vector<TokenTiming> tokens;
    std::vector<WordTiming> words;
};

} // namespace quenrow::speech
