/*
 * Turns audio samples into log-mel features with two matrix products: framed samples times a
 * precomputed cosine and sine table, then the power spectrum times the mel filterbank. The
 * constructor builds the table once, and logMel does the work for a range of frames, using the
 * offset to place its samples in the stream. compute runs logMel over a whole utterance and then
 * normalises each feature in place. The filterbank is kept as a pointer and must outlive the
 * object; the window is read only during construction.
 */
#include "speech/MelFrontEnd.h"

#include "speech/Kernels.h"
#include "speech/LargeBuffer.h"

#include <cmath>
#include <numbers>

namespace quenrow::speech {

namespace {

// Added before the log, so a silent band gives about -16.64 instead of minus infinity.
constexpr float LogGuard = 5.960464477539063e-08f; // 2^-24
constexpr float StdGuard = 1e-5f;

} // namespace

MelFrontEnd::MelFrontEnd(const ModelConfig &config, const float *window, const float *filterbank)
    : m_hop(config.hopLength)
    , m_fft(config.fftLength)
    , m_window(config.windowLength)
    , m_features(config.features)
    , m_preemphasis(config.preemphasis)
    , m_filterbank(filterbank)
{
    // A DFT as one matrix product. The window sits centred in the FFT frame; since only
    // the power spectrum is used, its offset (a pure phase) can be left out.
    const int bins = m_fft / 2 + 1;
    m_basis.resize(static_cast<std::size_t>(2 * bins) * m_window);
    for (int k = 0; k < bins; ++k) {
        for (int n = 0; n < m_window; ++n) {
            // Taking k * n modulo the FFT length drops whole turns: with 512 points, k = 3 and n =
            // 200 give 600, which becomes 88.
            const double angle =
                2.0 * std::numbers::pi * static_cast<double>((k * n) % m_fft) / m_fft;
            m_basis[static_cast<std::size_t>(k) * m_window + n] =
                static_cast<float>(window[n] * std::cos(angle));
            m_basis[static_cast<std::size_t>(bins + k) * m_window + n] =
                static_cast<float>(window[n] * std::sin(angle));
        }
    }
}

int MelFrontEnd::frameCount(std::size_t samples) const
{
    // Rounds down: at a hop of 160, 16000 to 16159 samples give 100 frames and fewer than 160 give
    // none.
    return static_cast<int>(samples / m_hop);
}

std::vector<float> MelFrontEnd::logMel(std::span<const float> samples, long long offset,
                                       long long end, int first, int count, ThreadPool &pool) const
{
    const int frames = count;
    const int bins = m_fft / 2 + 1;
    const long long available = offset + static_cast<long long>(samples.size());
    // The smaller bound wins, so an end beyond the held samples cannot cause a read past the span.
    const long long total = std::min(end, available);
    // Frame t starts m_fft/2 samples before t·hop (centred STFT with zero padding), and
    // the window starts (m_fft - m_window)/2 into the frame.
    const long long lead = m_fft / 2 - (m_fft - m_window) / 2;
    auto sample = [&](long long n) { return samples[static_cast<std::size_t>(n - offset)]; };
    auto emphasised = [&](long long n) -> float {
        if (n < offset || n < 0 || n >= total)
            return 0.0f;
        // The first sample of the stream, or of the held span, has no predecessor and passes
        // unchanged. A caller that starts mid-stream must therefore also hold the sample before
        // its first window, or that value differs from a whole-stream run.
        return n == 0 || n - 1 < offset ? sample(n) : sample(n) - m_preemphasis * sample(n - 1);
    };
    std::vector<float> framed = zeroedFloats(static_cast<std::size_t>(frames) * m_window);
    pool.parallelFor(frames, [&](std::size_t begin, std::size_t stop) {
        for (std::size_t t = begin; t < stop; ++t) {
            // With a 512-point FFT, a 400-sample window and a hop of 160, lead is 256 - 56 = 200,
            // so frame 0 covers samples -200 to 199 and frame 2 covers 120 to 519.
            const long long start =
                (static_cast<long long>(first) + static_cast<long long>(t)) * m_hop - lead;
            float *row = framed.data() + t * m_window;
            for (int n = 0; n < m_window; ++n)
                row[n] = emphasised(start + n);
        }
    });

    std::vector<float> spectrum = zeroedFloats(static_cast<std::size_t>(frames) * 2 * bins);
    // Each output row holds the cosine sums of the bins followed by their sine sums, the order in
    // which the constructor laid out the table.
    kernels::linear(pool, frames, 2 * bins, m_window, framed.data(), m_window, m_basis.data(),
                    nullptr, spectrum.data(), 2 * bins);
    std::vector<float> power = zeroedFloats(static_cast<std::size_t>(frames) * bins);
    pool.parallelFor(frames, [&](std::size_t begin, std::size_t stop) {
        for (std::size_t t = begin; t < stop; ++t) {
            const float *re = spectrum.data() + t * 2 * bins;
            const float *im = re + bins;
            for (int k = 0; k < bins; ++k)
                power[t * bins + k] = re[k] * re[k] + im[k] * im[k];
        }
    });
    std::vector<float> mel = zeroedFloats(static_cast<std::size_t>(frames) * m_features);
    kernels::linear(pool, frames, m_features, bins, power.data(), bins, m_filterbank, nullptr,
                    mel.data(), m_features);
    for (float &value : mel)
        value = std::log(value + LogGuard);
    return mel;
}

std::vector<float> MelFrontEnd::compute(std::span<const float> audio, ThreadPool &pool) const
{
    const int frames = frameCount(audio.size());
    auto mel = logMel(audio, 0, static_cast<long long>(audio.size()), 0, frames, pool);

    // Normalise each feature over the utterance (unbiased deviation, as the model saw).
    pool.parallelFor(m_features, [&](std::size_t begin, std::size_t end) {
        // Each task owns whole feature columns, so threads never write the same value.
        for (std::size_t f = begin; f < end; ++f) {
            double sum = 0.0;
            for (int t = 0; t < frames; ++t)
                sum += mel[static_cast<std::size_t>(t) * m_features + f];
            const double mean = sum / frames;
            double squares = 0.0;
            for (int t = 0; t < frames; ++t) {
                const double centred = mel[static_cast<std::size_t>(t) * m_features + f] - mean;
                squares += centred * centred;
            }
            // Dividing by frames - 1 needs two frames; with one, the value equals its mean and the
            // feature becomes zero.
            const double deviation = frames > 1 ? std::sqrt(squares / (frames - 1)) : 0.0;
            const double scale = 1.0 / (deviation + StdGuard);
            for (int t = 0; t < frames; ++t) {
                float &value = mel[static_cast<std::size_t>(t) * m_features + f];
                value = static_cast<float>((value - mean) * scale);
            }
        }
    });
    return mel;
}

} // namespace quenrow::speech
