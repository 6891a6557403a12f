/*
 * Turns a WAV file, or WAV bytes already in memory, into mono float samples, and converts samples
 * from one rate to another. Reading maps the file and passes its bytes to the parser, which walks
 * the chunks until it reaches the audio data, checks the format and averages the channels of each
 * frame. Resampling is a separate step: the parsed result keeps the file's own rate, which the
 * caller passes on as the source rate. Failures on these paths come back as AudioUnreadable with a
 * text saying what went wrong.
 */
#include "speech/AudioInput.h"

#include "speech/LargeBuffer.h"
#include "speech/MappedFile.h"

#include <cstring>
#include <soxr.h>

namespace quenrow::speech {

namespace {

// Builds a little-endian number from its highest byte down, whatever the host's byte order: bytes
// 34 12 with width 2 give 0x1234. Nothing here checks the range, so the caller must know that
// `width` bytes, at most 4, exist at `at`.
std::uint32_t le(std::span<const std::byte> bytes, std::size_t at, int width)
{
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

Failure<SpeechError> unreadable(std::string what)
{
    return speechFailure(SpeechErrorCode::AudioUnreadable, std::move(what));
}

} // namespace

SpeechResult<Pcm> AudioInput::readWav(const std::string &path)
{
    auto file = MappedFile::open(path);
    if (!file)
        return unreadable(file.error().detail);
    return parseWav(file.value()->bytes());
}

SpeechResult<Pcm> AudioInput::parseWav(std::span<const std::byte> bytes)
{
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0
        || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return unreadable("not a WAV file");
    int format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    std::span<const std::byte> data;
    bool haveFormat = false, haveData = false;
    std::size_t at = 12;
    // `at` never passes the end, because the check at the bottom of the loop stops first;
    // otherwise this unsigned subtraction would wrap. The walk ends at the data chunk, so a format
    // chunk placed after it is not seen and the file is refused.
    while (!haveData && bytes.size() - at >= 8) {
        const std::uint32_t size = le(bytes, at + 4, 4);
        const std::size_t body = at + 8;
        const std::size_t available = bytes.size() - body;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0) {
            if (size < 16 || size > available)
                return unreadable("bad format chunk");
            format = static_cast<int>(le(bytes, body, 2));
            channels = static_cast<int>(le(bytes, body + 2, 2));
            rate = le(bytes, body + 4, 4);
            bits = static_cast<int>(le(bytes, body + 14, 2));
            // The sub-format sits at bytes 24 and 25 of the chunk, hence the minimum of 26. A
            // shorter extensible chunk keeps 0xfffe and fails the format check below.
            if (format == 0xfffe && size >= 26)
                format = static_cast<int>(le(bytes, body + 24, 2)); // extensible: sub-format
            haveFormat = true;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            // A declared size beyond the end is cut to what is there: 1000 declared with 600 left
            // reads 600.
            data = bytes.subspan(body, std::min<std::size_t>(size, available));
            haveData = true;
        }
        // An odd chunk at the very end lacks its pad byte: stop rather than step past.
        if (size > available || available - size < (size & 1u))
            break;
        // Chunks are padded to an even length: one at 12 with size 5 has its body at 20 and the
        // next chunk at 26.
        at = body + size + (size & 1);
    }
    if (!haveFormat || !haveData)
        return unreadable("format or data chunk missing");
    const bool pcm = format == 1 && (bits == 16 || bits == 24 || bits == 32);
    const bool floating = format == 3 && bits == 32;
    if (!pcm && !floating)
        return unreadable("unsupported sample format (" + std::to_string(format) + ", "
                          + std::to_string(bits) + " bits)");
    if (channels < 1 || channels > 64 || rate < 8000 || rate > 384000)
        return unreadable("unsupported channel count or sample rate");

    const std::size_t width = bits / 8;
    const std::size_t frameBytes = width * channels;
    // Whole frames only: 1003 bytes of 16-bit stereo give 250 frames and the last 3 bytes are
    // dropped. The checks above keep `frameBytes` at 2 or more, so the division is defined.
    const std::size_t frames = data.size() / frameBytes;
    Pcm result;
    result.sampleRate = static_cast<int>(rate);
    resizeZeroed(result.samples, frames);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        double sum = 0.0;
        for (int channel = 0; channel < channels; ++channel) {
            const std::size_t offset = frame * frameBytes + channel * width;
            const std::uint32_t raw = le(data, offset, static_cast<int>(width));
            if (floating) {
                float value;
                std::memcpy(&value, &raw, sizeof value);
                sum += value;
            } else {
                // Sign-extend from the sample width.
                const int shift = 32 - bits;
                const auto value = static_cast<std::int32_t>(raw << shift) >> shift;
                // Scales by the magnitude of the most negative value: 24-bit 0x800000 becomes
                // -8388608 and then -1.0. The shifted 1 is unsigned so that 32-bit samples can use
                // 1 << 31.
                sum += static_cast<double>(value) / static_cast<double>(1u << (bits - 1));
            }
        }
        result.samples[frame] = static_cast<float>(sum / channels);
    }
    return result;
}

SpeechResult<std::vector<float>> AudioInput::resample(std::span<const float> samples, int fromRate,
                                                      int toRate)
{
    if (fromRate == toRate)
        return std::vector<float>(samples.begin(), samples.end());
    // Rounds the expected length to the nearest sample: 100 samples from 44100 to 16000 Hz come to
    // 36.28, so 36. This is the room soxr may fill; the resize below trims it to what was
    // produced.
    const auto length =
        static_cast<std::size_t>(static_cast<double>(samples.size()) * toRate / fromRate + 0.5);
    std::vector<float> output = zeroedFloats(length);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::size_t produced = 0;
    const soxr_error_t error =
        soxr_oneshot(fromRate, toRate, 1, samples.data(), samples.size(), nullptr, output.data(),
                     output.size(), &produced, &io, &quality, nullptr);
    if (error)
        return unreadable(std::string("resampling failed: ") + error);
    output.resize(produced);
    return output;
}

} // namespace quenrow::speech
