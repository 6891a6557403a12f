#pragma once

#include "speech/SpeechError.h"

#include <span>
#include <string>
#include <vector>

namespace quenrow::speech {

// Mono float samples in [-1, 1].
struct Pcm
{
    std::vector<float> samples;
    int sampleRate = 0;
};

// WAV reading and resampling to the model's rate.
class AudioInput
{
public:
    // PCM 16/24/32-bit or float 32-bit, any channel count (averaged to mono). A data
    // chunk cut short (a recording that never got its final header) is read as far as
    // whole frames go.
    static SpeechResult<Pcm> readWav(const std::string &path);
    static SpeechResult<Pcm> parseWav(std::span<const std::byte> bytes);
    // soxr's high-quality recipe, the one the model's reference uses.
    static SpeechResult<std::vector<float>> resample(std::span<const float> samples, int fromRate,
                                                     int toRate);
};

} // namespace quenrow::speech
