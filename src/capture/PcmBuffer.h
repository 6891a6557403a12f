#pragma once

#include <QtGlobal>

#include <vector>

namespace quenrow {

// The layout of linear PCM samples: signed 16-bit integers, interleaved.
struct PcmFormat
{
    double sampleRate = 48000.0;
    int channelCount = 1;

    // The format both track files are written in: 48 kHz mono 16-bit.
    static PcmFormat canonical() { return {}; }

    int bytesPerFrame() const { return channelCount * int(sizeof(qint16)); }
    bool operator==(const PcmFormat &) const = default;
};

// Audio as plain values: the format and the interleaved samples. Copied across
// threads; nothing in it points elsewhere.
struct PcmBuffer
{
    PcmFormat format;
    std::vector<qint16> samples;

    qint64 frameLength() const
    {
        return format.channelCount > 0 ? qint64(samples.size()) / format.channelCount : 0;
    }

    static PcmBuffer silence(const PcmFormat &format, qint64 frames)
    {
        return {format, std::vector<qint16>(size_t(frames * format.channelCount), 0)};
    }

    bool operator==(const PcmBuffer &) const = default;
};

} // namespace quenrow
