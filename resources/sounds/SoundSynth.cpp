// Synthesises Quenrow's built-in alert sounds as 48 kHz mono 16-bit WAV files.
// Usage: quenrow_sound_synth <output folder> <name>...
// The output is deterministic, so every build ships the same sounds.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int sampleRate = 48000;
constexpr double pi = 3.14159265358979323846;

using Samples = std::vector<double>;

// The length is cut down to whole samples: 0.75 s gives 36,000.
Samples silence(double seconds)
{
    return Samples(static_cast<size_t>(seconds * sampleRate), 0.0);
}

double timeOf(size_t index)
{
    return static_cast<double>(index) / sampleRate;
}

// Deterministic noise in [-1, 1].
class Noise
{
public:
    // A linear congruential step that relies on unsigned arithmetic wrapping at 64 bits. The top
    // 53 bits divided by 2^52 lie in [0, 2), and taking off 1 centres them on zero.
    double next()
    {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(m_state >> 11) / static_cast<double>(1ULL << 52) - 1.0;
    }

private:
    // The fixed seed makes each new Noise give the same sequence. Recipes create their own, so a
    // sound does not depend on which others were made before it.
    std::uint64_t m_state = 0x51ab5eedULL;
};

// Adds a tone with exponential decay, optional attack and pitch glide, starting at `at`.
struct Tone
{
    // The recipes set these fields by name, and C++ wants such initialisers in the order of
    // declaration, so moving a field breaks them.
    double frequency = 440.0;
    double endFrequency = 0.0; // glide target; 0 keeps the pitch
    double duration = 0.5;
    double decay = 4.0; // per second
    double attack = 0.004;
    double gain = 1.0;
    std::vector<std::pair<double, double>> partials = {{1.0, 1.0}}; // ratio, weight
};

// Mixes into what is already in the buffer, so tones may overlap. The buffer grows when the tone
// runs past its end and is never shortened, which lets recipes start from an empty one.
void addTone(Samples &out, double at, const Tone &tone)
{
    const size_t start = static_cast<size_t>(at * sampleRate);
    const size_t count = static_cast<size_t>(tone.duration * sampleRate);
    if (out.size() < start + count)
        out.resize(start + count, 0.0);
    // Each partial keeps a running phase. Computing the sine from frequency times t would bend the
    // pitch wrongly during a glide, because f changes from sample to sample.
    std::vector<double> phases(tone.partials.size(), 0.0);
    for (size_t i = 0; i < count; ++i) {
        const double t = timeOf(i);
        const double progress = t / tone.duration;
        // The glide is geometric, so equal times cover equal musical intervals: halfway from 440
        // to 392 Hz it is at about 415 Hz.
        const double f = tone.endFrequency > 0.0
            ? tone.frequency * std::pow(tone.endFrequency / tone.frequency, progress)
            : tone.frequency;
        // An attack of zero starts at full level and must not reach the division.
        const double attack = tone.attack > 0.0 ? std::min(1.0, t / tone.attack) : 1.0;
        // A 10 ms release, so that a tone cut off before it has died away does not click.
        const double release = std::min(1.0, (tone.duration - t) / 0.01);
        const double envelope = attack * release * std::exp(-tone.decay * t);
        double value = 0.0;
        for (size_t p = 0; p < tone.partials.size(); ++p) {
            // The ratio 1 gets no extra decay. With a decay of 5, a partial at ratio 3 loses
            // another 5 * 2 * 0.3 = 3 per second and so fades at 8.
            const auto [ratio, weight] = tone.partials[p];
            phases[p] += 2.0 * pi * f * ratio / sampleRate;
            // Higher partials fade faster, as struck objects do.
            value += weight * std::sin(phases[p]) * std::exp(-tone.decay * (ratio - 1.0) * 0.3 * t);
        }
        out[start + i] += tone.gain * envelope * value;
    }
}

// A one-pole low-pass filter over the whole buffer.
void lowPass(Samples &samples, double cutoff)
{
    // The share of the distance to the input that the state covers per sample. A cutoff of 1,400
    // Hz gives about 0.17; a lower one gives less and smooths more.
    const double alpha = 1.0 - std::exp(-2.0 * pi * cutoff / sampleRate);
    double state = 0.0;
    for (double &sample : samples) {
        state += alpha * (sample - state);
        sample = state;
    }
}

// The buffer is lengthened by all the delays first, so the last repeat fits whole. Echoes are
// taken from a copy of the dry sound, otherwise each pass would repeat the earlier echoes too.
// With a feedback of 0.35 the gains are 0.35, 0.1225 and about 0.043.
void addEcho(Samples &samples, double delay, double feedback, int repeats)
{
    const size_t offset = static_cast<size_t>(delay * sampleRate);
    const Samples dry = samples;
    samples.resize(samples.size() + offset * static_cast<size_t>(repeats), 0.0);
    double gain = feedback;
    for (int r = 1; r <= repeats; ++r, gain *= feedback) {
        for (size_t i = 0; i < dry.size(); ++i)
            samples[i + offset * static_cast<size_t>(r)] += gain * dry[i];
    }
}

// Whole-number ratios make the partials harmonics of 98 Hz, and the filter then dulls the upper
// ones.
Samples basso()
{
    Samples out;
    addTone(out, 0.0,
            {.frequency = 98.0,
             .duration = 0.7,
             .decay = 5.0,
             .partials = {{1, 1.0}, {2, 0.6}, {3, 0.45}, {4, 0.3}, {5, 0.2}, {6, 0.12}}});
    lowPass(out, 1400.0);
    return out;
}

Samples blow()
{
    Samples out = silence(0.75);
    Noise noise;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = timeOf(i);
        // Half a sine wave: silent at both ends and loudest in the middle, at 0.375 s.
        const double envelope = std::sin(pi * std::min(1.0, t / 0.75));
        out[i] = envelope * (0.7 * noise.next() + 0.3 * std::sin(2 * pi * 520.0 * t));
    }
    // Two one-pole filters in a row cut the hiss more steeply than either would alone.
    lowPass(out, 900.0);
    lowPass(out, 1800.0);
    return out;
}

Samples bottle()
{
    Samples out;
    addTone(out, 0.0,
            {.frequency = 440.0,
             .endFrequency = 392.0,
             .duration = 0.45,
             .decay = 9.0,
             .attack = 0.01,
             .partials = {{1, 1.0}, {2.01, 0.15}}});
    Noise noise;
    // A noise burst over the first 480 samples, 10 ms, falling in a straight line to nothing. The
    // tone must be added before it, since that is what gives the buffer its length.
    for (size_t i = 0; i < 480; ++i)
        out[i] += 0.5 * noise.next() * (1.0 - static_cast<double>(i) / 480.0);
    return out;
}

Samples frog()
{
    Samples out = silence(0.55);
    // Croaks start at 0, 0.16 and 0.32 s and last 0.11 s, so the last one ends at 0.43 s, inside
    // the 0.55 s buffer.
    for (int croak = 0; croak < 3; ++croak) {
        const double at = croak * 0.16;
        const size_t start = static_cast<size_t>(at * sampleRate);
        const size_t count = static_cast<size_t>(0.11 * sampleRate);
        for (size_t i = 0; i < count && start + i < out.size(); ++i) {
            const double t = timeOf(i);
            // Swings the level between 0 and 1 at 45 Hz, about five pulses in each croak.
            const double pulses = 0.5 + 0.5 * std::sin(2 * pi * 45.0 * t);
            const double envelope = std::sin(pi * t / 0.11);
            out[start + i] += envelope * pulses
                * (std::sin(2 * pi * 280.0 * t) + 0.5 * std::sin(2 * pi * 560.0 * t));
        }
    }
    return out;
}

Samples funk()
{
    Samples out;
    const std::vector<std::pair<double, double>> partials = {{1, 1.0}, {2, 0.5}, {3, 0.3}};
    addTone(out, 0.0,
            {.frequency = 233.0,
             .endFrequency = 196.0,
             .duration = 0.18,
             .decay = 10.0,
             .partials = partials});
    // Starts 10 ms before the first tone ends, during its release, so that no gap is heard between
    // the two.
    addTone(out, 0.17,
            {.frequency = 175.0,
             .endFrequency = 147.0,
             .duration = 0.4,
             .decay = 7.0,
             .partials = partials});
    lowPass(out, 2200.0);
    return out;
}

// The ratios are not whole numbers, which gives the ring of struck glass rather than a sung note.
// The highest partial is at about 14 kHz, below the 24 kHz limit of the sample rate.
Samples glass()
{
    Samples out;
    addTone(out, 0.0,
            {.frequency = 1568.0,
             .duration = 1.2,
             .decay = 3.2,
             .attack = 0.002,
             .partials = {{1, 1.0}, {2.76, 0.5}, {5.4, 0.25}, {8.93, 0.12}}});
    return out;
}

Samples hero()
{
    Samples out;
    const double notes[] = {523.25, 659.25, 783.99, 1046.5};
    // Notes start 0.11 s apart but last 0.3 s, so they overlap into a chord. The fourth rings
    // longer and fades more slowly, ending at 1.03 s.
    for (int n = 0; n < 4; ++n) {
        addTone(out, n * 0.11,
                {.frequency = notes[n],
                 .duration = n == 3 ? 0.7 : 0.3,
                 .decay = n == 3 ? 3.5 : 8.0,
                 .attack = 0.01,
                 .gain = 0.6,
                 .partials = {{1, 1.0}, {3, 0.3}, {5, 0.15}}});
    }
    return out;
}

Samples morse()
{
    Samples out;
    // Two dots and a dash three times as long, with pauses of one dot between them: the tones
    // start at 0, 0.14 and 0.28 s.
    const double lengths[] = {0.07, 0.07, 0.21};
    double at = 0.0;
    for (double length : lengths) {
        // A decay of 0 holds the level steady, leaving only the attack and release ramps to shape
        // the ends.
        addTone(out, at, {.frequency = 800.0, .duration = length, .decay = 0.0, .attack = 0.005});
        at += length + 0.07;
    }
    return out;
}

Samples ping()
{
    Samples out;
    addTone(out, 0.0, {.frequency = 1318.5, .duration = 0.9, .decay = 5.0, .attack = 0.002});
    return out;
}

// The pitch drops fast, passing about 502 Hz at the midpoint of the 0.12 s.
Samples pop()
{
    Samples out;
    addTone(out, 0.0,
            {.frequency = 900.0,
             .endFrequency = 280.0,
             .duration = 0.12,
             .decay = 25.0,
             .attack = 0.002});
    return out;
}

Samples purr()
{
    Samples out = silence(0.9);
    Noise noise;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = timeOf(i);
        const double envelope = std::sin(pi * t / 0.9);
        // Moves the level between 0.1 and 1 at 24 times a second, so the hum throbs but never
        // stops entirely.
        const double flutter = 0.55 + 0.45 * std::sin(2 * pi * 24.0 * t);
        out[i] = envelope * flutter
            * (std::sin(2 * pi * 62.0 * t) + 0.6 * std::sin(2 * pi * 124.0 * t)
               + 0.4 * noise.next());
    }
    // Leaves the 62 and 124 Hz hum almost untouched and softens the noise.
    lowPass(out, 700.0);
    return out;
}

Samples sosumi()
{
    Samples out;
    const std::vector<std::pair<double, double>> bell = {{1, 1.0}, {2.0, 0.35}, {3.01, 0.2}};
    addTone(out, 0.0,
            {.frequency = 987.77, .duration = 0.5, .decay = 6.0, .gain = 0.7, .partials = bell});
    // The second bell enters while the first is still sounding, and rings on to 0.94 s.
    addTone(out, 0.14,
            {.frequency = 739.99, .duration = 0.8, .decay = 4.0, .gain = 0.7, .partials = bell});
    return out;
}

Samples submarine()
{
    Samples out;
    addTone(out, 0.0,
            {.frequency = 880.0,
             .duration = 0.5,
             .decay = 6.5,
             .attack = 0.012,
             .partials = {{1, 1.0}, {2, 0.08}}});
    // Three repeats at 0.22 s lengthen the sound from 0.5 s to 1.16 s.
    addEcho(out, 0.22, 0.35, 3);
    lowPass(out, 3500.0);
    return out;
}

// An attack of half a millisecond, 24 samples, keeps the strike sharp, and the strong decay has
// nearly silenced the tone by 0.25 s.
Samples tink()
{
    Samples out;
    addTone(out, 0.0,
            {.frequency = 3520.0,
             .duration = 0.25,
             .decay = 22.0,
             .attack = 0.0005,
             .partials = {{1, 1.0}, {1.48, 0.6}, {2.31, 0.3}}});
    return out;
}

// Fades both ends against clicks and scales the peak to -3 dBFS.
std::vector<std::int16_t> finish(Samples samples)
{
    // At most 480 samples, 10 ms, or a quarter of a shorter sound. The last sample becomes exactly
    // zero. An empty sound gives a fade of 0, and the loop with its division is skipped.
    const size_t fade = std::min<size_t>(samples.size() / 4, 480);
    for (size_t i = 0; i < fade; ++i)
        samples[samples.size() - 1 - i] *= static_cast<double>(i) / fade;
    double peak = 0.0;
    for (double sample : samples)
        peak = std::max(peak, std::abs(sample));
    // Measured after the fade, so the peak is that of the final shape. The largest sample lands
    // near 0.708 * 32,767 = 23,199, which cannot overflow 16 bits; a silent sound gets a scale of
    // 0 instead of a division by zero.
    const double scale = peak > 0.0 ? 0.708 / peak : 0.0;
    std::vector<std::int16_t> pcm;
    pcm.reserve(samples.size());
    for (double sample : samples)
        pcm.push_back(static_cast<std::int16_t>(std::lround(sample * scale * 32767.0)));
    return pcm;
}

// Shifts the value instead of copying its memory, so the byte order does not depend on the
// machine: 48,000 in four bytes is 80 bb 00 00.
void putLittleEndian(std::string &out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

bool writeWav(const std::string &path, const std::vector<std::int16_t> &pcm)
{
    const auto dataBytes = static_cast<std::uint32_t>(pcm.size() * 2);
    std::string bytes = "RIFF";
    // This field counts the bytes after itself: the 44-byte header less its first 8, plus the
    // samples.
    putLittleEndian(bytes, 36 + dataBytes, 4);
    bytes += "WAVEfmt ";
    putLittleEndian(bytes, 16, 4);
    putLittleEndian(bytes, 1, 2); // PCM
    putLittleEndian(bytes, 1, 2); // mono
    putLittleEndian(bytes, sampleRate, 4);
    // Bytes per second, then bytes per frame, then bits per sample. All three follow from mono
    // 16-bit audio and must change together with it.
    putLittleEndian(bytes, sampleRate * 2, 4);
    putLittleEndian(bytes, 2, 2);
    putLittleEndian(bytes, 16, 2);
    bytes += "data";
    putLittleEndian(bytes, dataBytes, 4);
    // The unsigned cast keeps the two's complement bits, so -2 is stored as fe ff.
    for (std::int16_t sample : pcm)
        putLittleEndian(bytes, static_cast<std::uint16_t>(sample), 2);

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // If the file could not be opened, the stream is already in a failed state; this write then
    // does nothing and the function returns false.
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

} // namespace

// Returns 2 for wrong usage and 1 for an unknown name or a file that cannot be written. It stops
// at the first failure, and sounds written before that stay in the folder.
int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <output folder> <name>...\n", argv[0]);
        return 2;
    }
    const std::map<std::string, std::function<Samples()>> sounds = {
        {"Basso", basso},         {"Blow", blow},   {"Bottle", bottle}, {"Frog", frog},
        {"Funk", funk},           {"Glass", glass}, {"Hero", hero},     {"Morse", morse},
        {"Ping", ping},           {"Pop", pop},     {"Purr", purr},     {"Sosumi", sosumi},
        {"Submarine", submarine}, {"Tink", tink},
    };
    const std::string folder = argv[1];
    for (int i = 2; i < argc; ++i) {
        // The lookup is case-sensitive, so "glass" does not find "Glass".
        const auto sound = sounds.find(argv[i]);
        if (sound == sounds.end()) {
            std::fprintf(stderr, "no recipe for sound \"%s\"\n", argv[i]);
            return 1;
        }
        const std::string path = folder + "/" + sound->first + ".wav";
        if (!writeWav(path, finish(sound->second()))) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
