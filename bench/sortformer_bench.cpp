// Speed and memory of the streaming diarizer on full-size streaming Sortformer shapes
// (17 × 512 FastConformer, 18 × 192 transformer) with random weights: real-time factor of
// every streaming preset at 2 and 8 threads, once the speaker cache and FIFO are full,
// and peak memory.
// Usage: bench_sortformer [seconds measured per run] [preset name]
#include "ProcessStats.h"
#include "speech/SortformerModel.h"
#include "speech/StreamingDiarizer.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace quenrow::speech;
using namespace quenrow::bench;

namespace {

constexpr int InputRate = 48000; // the microphone track's rate
constexpr double BufferSeconds = 0.1;

SortformerConfig sortformerConfig()
{
    SortformerConfig config;
    auto &encoder = config.encoder;
    encoder.layers = 17;
    encoder.modelDim = 512;
    encoder.heads = 8;
    encoder.feedForwardDim = 2048;
    encoder.subsamplingChannels = 256;
    encoder.convKernel = 9;
    config.transformerLayers = 18;
    config.transformerDim = 192;
    config.transformerInner = 768;
    config.transformerHeads = 8;
    return config;
}

std::vector<float> syntheticAudio(double seconds)
{
    std::vector<float> samples(static_cast<std::size_t>(seconds * InputRate));
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / InputRate;
        noise = noise * 1664525u + 1013904223u;
        // Two alternating "voices" with pauses.
        const double voice = std::fmod(t, 7.0) < 3.0 ? 140.0 : 230.0;
        const double gate = std::fmod(t, 3.5) < 3.0 ? 1.0 : 0.0;
        samples[i] = static_cast<float>(0.3 * gate * std::sin(2 * M_PI * voice * t)
                                            * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t))
                                        + 0.01 * (noise / 4294967296.0 - 0.5));
    }
    return samples;
}

struct Result
{
    double rtf = 0.0;
    double cores = 0.0;
    double worstUpdate = 0.0; // longest single process() call
};

// Streams warm-up audio until the cache and FIFO are full (not timed), then the
// measured audio in 0.1 s buffers, each followed by process(), as the app feeds it.
Result run(const std::shared_ptr<const SortformerModel> &model, const StreamingSettings &settings,
           const std::vector<float> &audio, double warmUpSeconds, ThreadPool &pool)
{
    auto diarizer = StreamingDiarizer::create(model, settings, pool).value();
    const std::size_t buffer = static_cast<std::size_t>(BufferSeconds * InputRate);
    const std::size_t warmUp = static_cast<std::size_t>(warmUpSeconds * InputRate);
    std::size_t at = 0;
    for (; at < warmUp; at += buffer) {
        (void)diarizer->addAudio(std::span(audio).subspan(at, buffer), InputRate);
        (void)diarizer->process();
    }
    Result result;
    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    for (; at + buffer <= audio.size(); at += buffer) {
        const auto callStart = Clock::now();
        (void)diarizer->addAudio(std::span(audio).subspan(at, buffer), InputRate);
        (void)diarizer->process();
        result.worstUpdate = std::max(result.worstUpdate, seconds(callStart));
    }
    const double wall = seconds(start);
    result.rtf = wall / (static_cast<double>(audio.size() - warmUp) / InputRate);
    result.cores = (cpuSeconds() - cpuBefore) / wall;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    const double measured = argc > 1 ? std::max(5.0, std::atof(argv[1])) : 30.0;
    const char *only = argc > 2 ? argv[2] : nullptr;
    const auto config = sortformerConfig();
    const auto start = Clock::now();
    const auto model = SortformerModel::synthetic(config, 1);
    std::printf("streaming diarizer: Sortformer 4spk v2 shapes, random fp32 weights "
                "(%.0f MiB, built in %.1f s)\n",
                model->weights().ownedBytes() / 1048576.0, seconds(start));
    std::printf("load average before the runs: %.1f on %ld cores\n", loadAverage(),
                sysconf(_SC_NPROCESSORS_ONLN));
    for (const auto &settings : StreamingSettings::presets()) {
        if (only && settings.name != only)
            continue;
        // Until the cache and FIFO are full, steps are cheaper than in a long meeting.
        const double warmUp = (settings.cacheLength + settings.fifoLength + 2 * settings.chunkLength
                               + settings.rightContext)
            * StreamingDiarizer::FrameSeconds;
        const auto audio = syntheticAudio(warmUp + measured);
        for (int threads : {2, 8}) {
            ThreadPool pool(threads);
            const auto result = run(model, settings, audio, warmUp, pool);
            std::printf("%-18s latency %5.2f s, %d threads: RTF %.3f (%.1fx real time), "
                        "longest update %.2f s, %.1f cores busy, load %.1f\n",
                        settings.name.c_str(), settings.latencySeconds(), threads, result.rtf,
                        1.0 / result.rtf, result.worstUpdate, result.cores, loadAverage());
            std::fflush(stdout);
        }
    }
    std::printf("memory: peak %.0f MiB resident\n", peakMiB());
    return 0;
}
