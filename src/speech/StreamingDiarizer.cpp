/*
 * Diarizes a live audio stream: incoming samples are brought to 16 kHz and buffered, turned into
 * mel features, cut into chunks with context, and run through the network and the speaker cache.
 * The resulting probabilities become a timeline and speaker segments. Audio is added first and
 * then processed, and a flush ends the stream; voices can be enrolled only before the first audio,
 * because their samples go through the same stream. Sample and feature buffers are trimmed as the
 * stream advances, so positions count from the stream's start and a base tells where each buffer
 * begins.
 */
#include "speech/StreamingDiarizer.h"

#include "speech/AudioInput.h"
#include "speech/ConformerEncoder.h"

#include <algorithm>
#include <cmath>
#include <soxr.h>
#include <utility>

namespace quenrow::speech {

namespace {

constexpr int ModelRate = 16000;
// Feature frames per diarizer frame. Chunk and context lengths in the settings count diarizer
// frames and are multiplied by this to get feature frames.
constexpr int Subsampling = 8;
constexpr double MinRate = 8000.0;
constexpr double MaxRate = 384000.0;
// An enrolled voice must be heard for this many frames, and the winning slot on more
// than half of them.
constexpr int MinEnrollmentVoicedFrames = 5;
// Samples already used are dropped in blocks, not on every call.
constexpr long long TrimBlock = 16000;

Failure<SpeechError> invalid(std::string detail)
{
    return speechFailure(SpeechErrorCode::InvalidRequest, std::move(detail));
}

} // namespace

// soxr's streaming form of the high-quality recipe the rest of the engine uses.
struct StreamingDiarizer::Resampler
{
    // Owned and deleted by the destructor, so a Resampler must not be copied.
    soxr_t handle = nullptr;
    double rate = 0.0;

    ~Resampler()
    {
        if (handle)
            soxr_delete(handle);
    }

    SpeechResult<void> open(double fromRate)
    {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t error = nullptr;
        handle = soxr_create(fromRate, ModelRate, 1, &error, &io, &quality, nullptr);
        if (error || !handle)
            return speechFailure(SpeechErrorCode::AudioUnreadable,
                                 std::string("resampler: ") + (error ? error : "not created"));
        // Set only on success; addAudio compares it with each buffer's rate to notice a change.
        rate = fromRate;
        return Success {};
    }

    // Resamples a buffer; with no input, drains what the filter still holds.
    SpeechResult<std::vector<float>> process(std::span<const float> input)
    {
        std::vector<float> output;
        // Room for the expected output plus a margin: 4800 samples at 48 kHz give 1600 + 1024 =
        // 2624. The margin also keeps the block from being empty while draining, when there is no
        // input to size it by.
        std::vector<float> block(static_cast<std::size_t>(input.size() * ModelRate / rate) + 1024);
        std::size_t consumed = 0;
        for (;;) {
            std::size_t used = 0, produced = 0;
            const bool draining = input.empty();
            const soxr_error_t error =
                soxr_process(handle, draining ? nullptr : input.data() + consumed,
                             draining ? 0 : input.size() - consumed, &used, block.data(),
                             block.size(), &produced);
            if (error)
                return speechFailure(SpeechErrorCode::AudioUnreadable,
                                     std::string("resampling failed: ") + error);
            consumed += used;
            output.insert(output.end(), block.begin(), block.begin() + produced);
            // A completely filled block may mean that more output is waiting, so the loop goes on
            // even after the input is used up. Draining ends when a call yields nothing; after
            // that the filter takes no more input, so callers discard it.
            if (draining ? produced == 0 : (consumed >= input.size() && produced < block.size()))
                break;
        }
        return output;
    }
};

// The streamer keeps a reference to the network, so the model has to stay alive as long as it
// does. An entry of -1 in m_openSince means that the speaker has no open segment.
StreamingDiarizer::StreamingDiarizer(std::shared_ptr<const SortformerModel> model,
                                     StreamingSettings settings, ThreadPool &pool)
    : m_model(std::move(model))
    , m_settings(std::move(settings))
    , m_pool(pool)
    , m_streamer(m_model->network(), m_model->config(), m_settings)
    , m_frontEnd(m_model->config().encoder, m_model->weights().window,
                 m_model->weights().filterbank)
    , m_openSince(m_model->config().speakers, -1)
{ }

// Defined here because destroying the resampler needs its complete type, which only this source
// file has.
StreamingDiarizer::~StreamingDiarizer() = default;

SpeechResult<std::unique_ptr<StreamingDiarizer>>
StreamingDiarizer::create(std::shared_ptr<const SortformerModel> model, StreamingSettings settings,
                          ThreadPool &pool)
{
    // Both checks come before construction, since the constructor dereferences the model at once.
    if (!model)
        return invalid("no model");
    if (const auto reason = settings.invalidReason(model->config().speakers); !reason.empty())
        return invalid("streaming settings: " + reason);
    return std::unique_ptr<StreamingDiarizer>(
        new StreamingDiarizer(std::move(model), std::move(settings), pool));
}

int StreamingDiarizer::frameCount() const
{
    // The timeline is flat, with one value per speaker for each frame.
    return static_cast<int>(m_timeline.size()) / speakers();
}

bool StreamingDiarizer::isActive(int frame, int speaker) const
{
    if (frame < 0 || frame >= frameCount() || speaker < 0 || speaker >= speakers())
        return false;
    return m_timeline[static_cast<std::size_t>(frame) * speakers() + speaker] > ActivityThreshold;
}

std::optional<std::string> StreamingDiarizer::speakerName(int slot) const
{
    // An empty name marks a slot without an enrolled voice.
    if (slot < 0 || slot >= static_cast<int>(m_names.size()) || m_names[slot].empty())
        return std::nullopt;
    return m_names[slot];
}

// Non-finite samples become silence, since a NaN would spread into the features computed from it.
// m_sampleCount counts the whole stream and does not shrink when the buffer is trimmed.
void StreamingDiarizer::append16k(std::span<const float> samples)
{
    m_samples.reserve(m_samples.size() + samples.size());
    for (float sample : samples)
        m_samples.push_back(std::isfinite(sample) ? sample : 0.0f);
    m_sampleCount += static_cast<long long>(samples.size());
}

SpeechResult<void> StreamingDiarizer::addAudio(std::span<const float> samples, double sampleRate)
{
    if (m_ended)
        return invalid("the stream has already been flushed");
    // Written as a negated range so that a NaN rate is refused too.
    if (!(sampleRate >= MinRate && sampleRate <= MaxRate))
        return invalid("unsupported sample rate " + std::to_string(sampleRate));
    // Set even for an empty buffer, which therefore also closes enrollment; a call refused above
    // leaves enrollment open.
    m_audioStarted = true;
    // An empty buffer must not reach the resampler, which would take it as the signal to drain.
    if (samples.empty())
        return Success {};
    // At the model's rate samples pass straight through. With a resampler still open they must
    // not, or they would overtake the samples held in its filter.
    if (sampleRate == ModelRate && !m_resampler) {
        append16k(samples);
        return Success {};
    }
    if (m_resampler && m_resampler->rate != sampleRate) {
        // A new rate: finish the old filter's output first.
        auto tail = m_resampler->process({});
        if (!tail)
            return Failure {tail.error()};
        append16k(*tail);
        m_resampler.reset();
        if (sampleRate == ModelRate) {
            append16k(samples);
            return Success {};
        }
    }
    if (!m_resampler) {
        auto resampler = std::make_unique<Resampler>();
        if (auto opened = resampler->open(sampleRate); !opened)
            return opened;
        m_resampler = std::move(resampler);
    }
    // The filter keeps its state between calls, so consecutive buffers join without a seam and the
    // output may lag behind the input.
    auto resampled = m_resampler->process(samples);
    if (!resampled)
        return Failure {resampled.error()};
    append16k(*resampled);
    return Success {};
}

// Computes only the frames from m_featureCount up to upTo, so a repeated call for the same range
// does nothing. The samples those frames need must still be in the buffer.
void StreamingDiarizer::extendFeatures(int upTo)
{
    if (upTo <= m_featureCount)
        return;
    const auto frames = m_frontEnd.logMel(m_samples, m_sampleBase, m_sampleCount, m_featureCount,
                                          upTo - m_featureCount, m_pool);
    m_features.insert(m_features.end(), frames.begin(), frames.end());
    m_featureCount = upTo;
}

// Runs every chunk that can run now and returns the new probabilities. Positions here are feature
// frames from the stream's start. Without ending, a chunk waits for its full right context; with
// ending, the last chunk and its context are cut at the end of the stream.
SpeechResult<std::vector<float>> StreamingDiarizer::runChunks(bool ending, std::stop_token stop)
{
    const auto &config = m_model->config();
    const int features = config.encoder.features;
    const int hop = config.encoder.hopLength;
    const int chunk = Subsampling * m_settings.chunkLength;
    const int left = Subsampling * m_settings.leftContext;
    const int right = Subsampling * m_settings.rightContext;
    // Frame t is final once sample t·hop + window/2 - 1 has arrived.
    const int halfWindow = config.encoder.windowLength / 2;
    const long long total = m_sampleCount;
    const int streamFrames = static_cast<int>(total / hop);
    // With a hop of 160 and a window of 400, 1600 samples make 10 frames, of which (1600 - 200) /
    // 160 + 1 = 9 are final: the tenth needs samples up to 1639.
    const int ready = ending
        ? streamFrames
        : static_cast<int>(std::min<long long>(
            streamFrames, total >= halfWindow ? (total - halfWindow) / hop + 1 : 0));
    for (;;) {
        const int start = m_nextChunkStart;
        int end = start + chunk;
        int ahead = right;
        if (ending) {
            if (start >= streamFrames)
                break;
            end = std::min(end, streamFrames);
            ahead = std::min(right, streamFrames - end);
        } else if (end + right > ready) {
            break;
        }
        const int behind = std::min(left, start);
        extendFeatures(end + ahead);
        const int length = behind + (end - start) + ahead;
        // Taken after extendFeatures, whose insert can move the buffer. The start lies inside it
        // because the trimming below keeps exactly the left context of the next chunk.
        const auto first = m_features.begin()
            + static_cast<std::ptrdiff_t>(start - behind - m_featureBase) * features;
        const std::vector<float> mel(first, first + static_cast<std::ptrdiff_t>(length) * features);
        const auto embedded = m_model->network().embed(mel, length, m_pool);
        const int rows = ConformerEncoder::outputFrames(length);
        SpeakerCacheStreamer::StepTrace trace;
        // At the end of the stream the right context need not be a multiple of 8, so it is rounded
        // up: 3 leftover feature frames still count as one context row.
        auto probabilities = m_streamer.step(embedded, rows, behind / Subsampling,
                                             (ahead + Subsampling - 1) / Subsampling, m_pool, stop,
                                             m_stepObserver ? &trace : nullptr);
        if (!probabilities)
            return Failure {probabilities.error()};
        if (m_stepObserver)
            m_stepObserver(trace);
        // Frames collect in a member because their chunks are not run again: if a later chunk
        // fails or is stopped, the next call still delivers them. The failed chunk itself is
        // retried, since m_nextChunkStart has not moved past it.
        m_pending.insert(m_pending.end(), probabilities->begin(), probabilities->end());
        m_lastChunkFrames = static_cast<int>(probabilities->size()) / speakers();
        m_nextChunkStart = end;

        // Drop features no later chunk reads, and samples no later feature frame reads.
        const int keepFrom = std::max(0, end - left);
        if (keepFrom > m_featureBase) {
            m_features.erase(m_features.begin(),
                             m_features.begin()
                                 + static_cast<std::ptrdiff_t>(keepFrom - m_featureBase)
                                     * features);
            m_featureBase = keepFrom;
        }
    }
    // The next feature frame to compute lies around sample m_featureCount · hop, and fftLength
    // samples before that point are kept for its window. Early in the stream this is negative, and
    // nothing is dropped.
    const long long keepSamples =
        static_cast<long long>(m_featureCount) * hop - config.encoder.fftLength;
    if (keepSamples - m_sampleBase >= TrimBlock) {
        m_samples.erase(m_samples.begin(),
                        m_samples.begin()
                            + static_cast<std::ptrdiff_t>(keepSamples - m_sampleBase));
        m_sampleBase = keepSamples;
    }
    // Hands the frames over and leaves the member empty, so none is delivered twice.
    return std::exchange(m_pending, {});
}

// Appends frames to the timeline and derives segments from them. A segment's end is exclusive: a
// speaker active on frames 3 to 6 and silent on 7 gives start 3 and end 7. Open segments live in
// m_openSince, so one can span several calls.
TimelineUpdate StreamingDiarizer::record(const std::vector<float> &frames, bool ending)
{
    const int k = speakers();
    const int count = static_cast<int>(frames.size()) / k;
    TimelineUpdate update;
    update.firstFrame = frameCount();
    for (int i = 0; i < count; ++i) {
        // Frames before the offset belong to enrolled voices and their padding. They are skipped
        // here but still counted in m_streamFrames, which keeps later frames aligned with the
        // stream.
        const int streamFrame = m_streamFrames + i;
        if (streamFrame < m_timelineOffset)
            continue;
        const float *p = frames.data() + static_cast<std::size_t>(i) * k;
        const int frame = frameCount();
        for (int s = 0; s < k; ++s) {
            const bool active = p[s] > ActivityThreshold;
            if (active && m_openSince[s] < 0) {
                m_openSince[s] = frame;
            } else if (!active && m_openSince[s] >= 0) {
                update.finalizedSegments.push_back({s, m_openSince[s], frame});
                m_openSince[s] = -1;
            }
        }
        m_timeline.insert(m_timeline.end(), p, p + k);
        update.probabilities.insert(update.probabilities.end(), p, p + k);
    }
    m_streamFrames += count;
    update.frameCount = frameCount() - update.firstFrame;
    // The last chunk's frames are reported as tentative as well as in the full list. The min
    // covers a chunk whose first frames were skipped as enrollment.
    update.tentativeFrames = std::min(update.frameCount, m_lastChunkFrames);
    update.tentativeProbabilities.assign(
        update.probabilities.end() - static_cast<std::ptrdiff_t>(update.tentativeFrames) * k,
        update.probabilities.end());
    // What is still open is reported up to the current end. Unless the stream is ending it stays
    // open, so a later update repeats it with a later end until it is finalized.
    for (int s = 0; s < k; ++s) {
        if (m_openSince[s] < 0)
            continue;
        const SpeakerSegment segment {s, m_openSince[s], frameCount()};
        if (ending) {
            update.finalizedSegments.push_back(segment);
            m_openSince[s] = -1;
        } else {
            update.tentativeSegments.push_back(segment);
        }
    }
    return update;
}

SpeechResult<std::optional<TimelineUpdate>> StreamingDiarizer::process(std::stop_token stop)
{
    if (m_ended)
        return std::optional<TimelineUpdate> {};
    auto frames = runChunks(false, stop);
    if (!frames)
        return Failure {frames.error()};
    if (frames->empty())
        return std::optional<TimelineUpdate> {};
    auto update = record(*frames, false);
    // Chunks may have run and yet lie wholly before the timeline's start, right after an
    // enrollment.
    if (update.frameCount == 0)
        return std::optional<TimelineUpdate> {};
    return std::optional<TimelineUpdate> {std::move(update)};
}

SpeechResult<std::optional<TimelineUpdate>> StreamingDiarizer::flush(std::stop_token stop)
{
    if (m_ended)
        return std::optional<TimelineUpdate> {};
    if (m_resampler) {
        auto tail = m_resampler->process({});
        if (!tail)
            return Failure {tail.error()};
        append16k(*tail);
        // Dropped before the chunks run, so a flush repeated after a failure does not drain the
        // filter a second time.
        m_resampler.reset();
    }
    auto frames = runChunks(true, stop);
    if (!frames)
        return Failure {frames.error()};
    // Set only once the chunks have succeeded, so a stopped flush can be called again.
    m_ended = true;
    auto update = record(*frames, true);
    // Even without new frames, ending the stream can close segments that were still open, and
    // these must be reported.
    if (update.frameCount == 0 && update.finalizedSegments.empty())
        return std::optional<TimelineUpdate> {};
    return std::optional<TimelineUpdate> {std::move(update)};
}

SpeechResult<std::optional<int>>
StreamingDiarizer::enrollSpeaker(std::span<const float> samples, double sampleRate,
                                 const std::string &name, bool overwrite, std::stop_token stop)
{
    if (m_audioStarted || m_ended)
        return invalid("a voice can only be enrolled before the session's audio");
    if (samples.empty())
        return invalid("the voice sample is empty");
    // The rate must be a whole number, as the one-shot resampler takes an int.
    if (!(sampleRate >= MinRate && sampleRate <= MaxRate) || sampleRate != std::floor(sampleRate))
        return invalid("unsupported sample rate " + std::to_string(sampleRate));
    auto resampled = sampleRate == ModelRate
        ? SpeechResult<std::vector<float>>(std::vector<float>(samples.begin(), samples.end()))
        : AudioInput::resample(samples, static_cast<int>(sampleRate), ModelRate);
    if (!resampled)
        return Failure {resampled.error()};

    // The sample goes into the stream where the session would start, followed by silence
    // up to a chunk boundary plus the right context, so that all of its chunks can run
    // now. The session then starts on a frame boundary, after the silence.
    const int hop = m_model->config().encoder.hopLength;
    const int chunk = Subsampling * m_settings.chunkLength;
    const int first = m_timelineOffset * Subsampling; // feature frame where the sample starts
    // Rounded up, so a partly filled last feature frame is covered.
    const int sampleFrames = static_cast<int>((resampled->size() + hop - 1) / hop);
    const int chunks = (first + sampleFrames + 2 + chunk - 1) / chunk;
    // The last chunk's right context is final only half a window past its end: the
    // silence runs on by whole 80 ms frames until it is.
    const int settle = (m_model->config().encoder.windowLength / 2 + hop - 1) / hop - 1;
    // With a hop of 160, a window of 400, chunks of 48 feature frames, a right context of 56 and a
    // first voice of 80000 samples, the voice takes 500 frames and 11 chunks, or 528. One frame of
    // settling is rounded up to 8, so the offset is 528 + 56 + 8 = 592. Without the settling only
    // 583 of the 584 frames needed would be final, and the last chunk would not run.
    const int offset = chunks * chunk + Subsampling * m_settings.rightContext
        + (settle + Subsampling - 1) / Subsampling * Subsampling;
    append16k(*resampled);
    const long long padded = static_cast<long long>(offset) * hop;
    // The offset counts from the stream's start, earlier enrollments included, and covers the
    // whole voice, so this length is not negative.
    std::vector<float> silence(static_cast<std::size_t>(padded - m_sampleCount), 0.0f);
    append16k(silence);
    const int emittedBefore = m_streamFrames;
    // Set first: should the run stop early, the sample's frames still stay off the timeline.
    m_timelineOffset = offset / Subsampling;
    auto frames = runChunks(false, stop);
    if (!frames)
        return Failure {frames.error()};
    const int k = speakers();
    // record is not called for these frames, so the stream position is advanced here instead.
    m_streamFrames += static_cast<int>(frames->size()) / k;

    // The sample's own frames, in 80 ms frames of the stream.
    const int from = first / Subsampling;
    const int to = std::min(m_streamFrames, (first + sampleFrames + Subsampling - 1) / Subsampling);
    std::vector<int> counts(k, 0);
    int voiced = 0;
    for (int frame = from; frame < to; ++frame) {
        // The returned frames begin at stream frame emittedBefore, which lies before the voice
        // when an earlier enrollment left padding still to run.
        const float *p = frames->data() + static_cast<std::size_t>(frame - emittedBefore) * k;
        bool any = false;
        // One frame can count for several slots but only once as voiced, so the majority below is
        // measured against voiced frames.
        for (int s = 0; s < k; ++s) {
            if (p[s] > ActivityThreshold) {
                ++counts[s];
                any = true;
            }
        }
        voiced += any ? 1 : 0;
    }
    const int best =
        static_cast<int>(std::max_element(counts.begin(), counts.end()) - counts.begin());
    // The winner needs a strict majority: of 40 voiced frames, 21 are enough and 20 are not.
    // Having no clear winner is not an error; the result is empty and no name is stored.
    if (voiced < MinEnrollmentVoicedFrames || 2 * counts[best] <= voiced)
        return std::optional<int> {};
    // Enrolling the same name in its slot again is allowed; replacing a different name needs
    // overwrite.
    if (!m_names[best].empty() && m_names[best] != name && !overwrite)
        return invalid("slot " + std::to_string(best) + " is already enrolled as " + m_names[best]);
    // A name found in another slot is cleared there first, so it ends up on the new slot alone.
    for (auto &existing : m_names) {
        if (existing == name)
            existing.clear();
    }
    m_names[best] = name;
    return std::optional<int> {best};
}

} // namespace quenrow::speech
