// Speed and memory of the speech engine on full-size Parakeet TDT 0.6B shapes with random
// weights: real-time factor for 60 s of 48 kHz audio at 8 and 2 threads, and peak memory.
// Usage: bench_speech [seconds of audio [threads...]] (the app transcribes chunks of up to
// 300 s; the thread counts default to 8 and 2).
#include "ParakeetShapes.h"
#include "ProcessStats.h"
#include "speech/AudioInput.h"
#include "speech/ConformerEncoder.h"
#include "speech/MelFrontEnd.h"
#include "speech/ParakeetWeights.h"
#include "speech/TdtDecoder.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

using namespace quenrow::speech;
using namespace quenrow::bench;

namespace {

double AudioSeconds = 60.0;
constexpr int InputRate = 48000;

std::vector<float> syntheticAudio()
{
    std::vector<float> samples(static_cast<std::size_t>(AudioSeconds * InputRate));
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / InputRate;
        noise = noise * 1664525u + 1013904223u;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (180 + 40 * std::sin(t)) * t)
                                            * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t))
                                        + 0.02 * (noise / 4294967296.0 - 0.5));
    }
    return samples;
}

struct Timing
{
    double resample = 0, features = 0, encoder = 0, decoder = 0;
    double perToken = 0;
    double cores = 0; // CPU time over wall time: how many cores the run really had
    // CPU seconds of the encoder: on a shared machine, where the wall time depends on what
    // else runs, the figure to compare (threads waiting for others spin for at most 0.1 ms).
    double encoderCpu = 0;
    std::size_t tokens = 0;
    double total() const { return resample + features + encoder + decoder; }
};

// Random weights emit a token on nearly every step or almost never, unlike speech (about
// four tokens a second). The blank logit is shifted so that blanks win, which times the
// decoder's walk over the frames, and the cost of one emitted token is measured apart
// with blank pushed away; the decoder time reported adds four tokens a second at that cost.
struct DecoderCost
{
    double perToken = 0.0;
    std::size_t tokens = 0;
};

DecoderCost tokenCost(const ModelConfig &config, const DecoderWeights &weights,
                      const std::vector<float> &encoded, int frames, ThreadPool &pool)
{
    std::vector<float> bias(weights.jointOutBias, weights.jointOutBias + config.jointOutputs());
    bias[config.blank()] -= 40.0f;
    DecoderWeights eager = weights;
    eager.jointOutBias = bias.data();
    const auto start = Clock::now();
    const auto tokens = TdtDecoder(config, eager).decode(encoded, frames, pool).value().size();
    return {seconds(start) / static_cast<double>(std::max<std::size_t>(tokens, 1)), tokens};
}

Timing run(const ModelConfig &config, const ParakeetWeights &weights,
           const std::vector<float> &input, ThreadPool &pool)
{
    Timing timing;
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = Clock::now();
    auto start = Clock::now();
    const auto audio = AudioInput::resample(input, InputRate, config.sampleRate).value();
    timing.resample = seconds(start);

    start = Clock::now();
    const MelFrontEnd frontEnd(config, weights.window, weights.filterbank);
    const int frames = frontEnd.frameCount(audio.size());
    const auto features = frontEnd.compute(audio, pool);
    timing.features = seconds(start);

    start = Clock::now();
    const double encoderCpuBefore = cpuSeconds();
    const ConformerEncoder encoder(config, weights);
    const auto encoded = encoder.encode(features, frames, pool).value();
    timing.encoder = seconds(start);
    timing.encoderCpu = cpuSeconds() - encoderCpuBefore;

    start = Clock::now();
    const int encodedFrames = ConformerEncoder::outputFrames(frames);
    const TdtDecoder decoder(config, weights.decoder);
    timing.tokens = decoder.decode(encoded, encodedFrames, pool).value().size();
    timing.decoder = seconds(start);
    const auto cost =
        tokenCost(config, weights.decoder, encoded, std::min(encodedFrames, 30), pool);
    timing.perToken = cost.perToken;
    timing.decoder += cost.perToken * 4 * AudioSeconds;
    timing.cores = (cpuSeconds() - cpuBefore) / seconds(wallBefore);
    return timing;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1)
        AudioSeconds = std::max(1.0, std::atof(argv[1]));
    std::vector<int> threadCounts;
    for (int i = 2; i < argc; ++i)
        threadCounts.push_back(std::max(1, std::atoi(argv[i])));
    if (threadCounts.empty())
        threadCounts = {8, 2};
    const auto config = parakeetConfig();
    const auto before = residentMiB();
    auto start = Clock::now();
    const auto weights = ParakeetWeights::synthetic(config, 1);
    ParakeetWeights &mutableWeights = *weights;
    std::printf("speech engine: Parakeet TDT 0.6B shapes, random fp32 weights\n");
    std::printf("load average before the run: %.1f on %ld cores\n", loadAverage(),
                sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("weights: %.0f MiB built in %.1f s\n", residentMiB() - before, seconds(start));
    const auto audio = syntheticAudio();
    std::vector<float> jointBias(weights->decoder.jointOutBias,
                                 weights->decoder.jointOutBias + config.jointOutputs());
    jointBias[config.blank()] += 20.0f;
    mutableWeights.decoder.jointOutBias = jointBias.data();
    const double baseline = residentMiB();

    for (int threads : threadCounts) {
        ThreadPool pool(threads);
        run(config, *weights, audio, pool); // warm-up: page in, settle the allocator
        Timing best;
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto timing = run(config, *weights, audio, pool);
            if (attempt == 0 || timing.total() < best.total())
                best = timing;
        }
        std::printf(
            "%d threads: %.0f s of audio in %.2f s = %.1fx real time (RTF %.3f)\n"
            "  resample %.3f s, features %.3f s, encoder %.2f s (%.2f CPU s), decoder %.3f s "
            "(%.2f ms per token, 4 tokens/s); %.1f cores busy on average\n",
            threads, AudioSeconds, best.total(), AudioSeconds / best.total(),
            best.total() / AudioSeconds, best.resample, best.features, best.encoder,
            best.encoderCpu, best.decoder, best.perToken * 1000, best.cores);
    }
    std::printf("memory: peak %.0f MiB resident, of which %.0f MiB above the weights\n", peakMiB(),
                peakMiB() - baseline);
    return 0;
}
