/*
 * Turns audio into timed text: samples are checked and resampled on the calling thread, then go
 * through mel features, the encoder and the decoder on the shared pool, one call at a time. The
 * decoded tokens are finally assembled into token timings, words and full text. A failure at one
 * stage ends the call with that stage's error.
 */
#include "speech/SpeechRecognizer.h"

#include "speech/AudioInput.h"
#include "speech/ConformerEncoder.h"
#include "speech/MelFrontEnd.h"

#include <algorithm>
#include <thread>

namespace quenrow::speech {

namespace {

// hardware_concurrency may return 0 when the count is unknown, so at least one thread is used.
// Negative values count as unset, like 0.
int defaultThreads(int threads)
{
    if (threads > 0)
        return threads;
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace

SpeechRecognizer::SpeechRecognizer(std::shared_ptr<const SpeechModel> model, int threads)
    : m_model(std::move(model))
    , m_pool(defaultThreads(threads))
{ }

SpeechResult<Transcription> SpeechRecognizer::transcribeFile(const std::string &wavPath,
                                                             std::stop_token stop)
{
    auto pcm = AudioInput::readWav(wavPath);
    if (!pcm)
        return Failure {pcm.error()};
    return transcribePcm(pcm->samples, pcm->sampleRate, stop);
}

SpeechResult<Transcription> SpeechRecognizer::transcribePcm(std::span<const float> samples,
                                                            int sampleRate, std::stop_token stop)
{
    const auto &config = m_model->config();
    // This check comes first, so the division below cannot be by zero.
    if (sampleRate < 8000 || sampleRate > 384000)
        return speechFailure(SpeechErrorCode::AudioUnreadable,
                             "unsupported sample rate " + std::to_string(sampleRate));
    if (static_cast<double>(samples.size()) / sampleRate > MaxSeconds)
        return speechFailure(SpeechErrorCode::AudioTooLong,
                             "more than " + std::to_string(static_cast<int>(MaxSeconds))
                                 + " seconds");
    // Resampling runs on the calling thread before the pool is taken, so a caller with
    // the next chunk ready keeps a core busy with it while the encoder works on this one.
    auto audio = AudioInput::resample(samples, sampleRate, config.sampleRate);
    if (!audio)
        return Failure {audio.error()};
    // Held until the function returns, since features, encoder and decoder all use the one pool.
    // The stop request is checked once the lock is held, so a call cancelled while it waited ends
    // before the heavy work.
    std::lock_guard lock(m_mutex);
    if (stop.stop_requested())
        return speechFailure(SpeechErrorCode::Cancelled, {});

    const MelFrontEnd frontEnd(config, m_model->weights().window, m_model->weights().filterbank);
    const int frames = frontEnd.frameCount(audio->size());
    if (frames < 1)
        return speechFailure(SpeechErrorCode::AudioTooShort,
                             "less than " + std::to_string(config.hopLength) + " samples");
    const auto features = frontEnd.compute(audio.value(), m_pool);

    const ConformerEncoder encoder(config, m_model->weights());
    auto encoded = encoder.encode(features, frames, m_pool, stop);
    if (!encoded)
        return Failure {encoded.error()};
    const TdtDecoder decoder(config, m_model->weights().decoder);
    auto decoded =
        decoder.decode(encoded.value(), ConformerEncoder::outputFrames(frames), m_pool, stop);
    if (!decoded)
        return Failure {decoded.error()};
    // Measured on the input as given, so rounding in the resampler does not show.
    const double duration = static_cast<double>(samples.size()) / sampleRate;
    return assemble(decoded.value(), m_model->tokenizer(), config.frameSeconds(), duration);
}

Transcription SpeechRecognizer::assemble(const std::vector<DecodedToken> &decoded,
                                         const Tokenizer &tokenizer, double frameSeconds,
                                         double duration)
{
    Transcription result;
    result.duration = duration;
    std::vector<int> ids;
    double confidenceSum = 0.0;
    for (const auto &token : decoded) {
        // Special tokens add no text or timing and do not count in the confidence.
        if (tokenizer.isSpecial(token.token))
            continue;
        TokenTiming timing;
        timing.text = tokenizer.tokenText(token.token);
        timing.tokenId = token.token;
        // Frames become seconds here: at 0.08 s per frame, a token at frame 10 with duration 2
        // runs from 0.80 to 0.96.
        timing.start = token.frame * frameSeconds;
        timing.end = (token.frame + token.duration) * frameSeconds;
        timing.confidence = token.confidence;
        // Punctuation is often predicted late, after a pause: pin it to the end of the
        // token it follows.
        const bool punctuation = tokenizer.isPunctuation(token.token);
        if (punctuation && !result.tokens.empty())
            timing.start = timing.end = result.tokens.back().end;

        // The first token opens a word even if it is punctuation or a continuation, so back()
        // below has a word to extend. Later punctuation joins the word before it.
        if (result.words.empty() || (tokenizer.startsWord(token.token) && !punctuation)) {
            WordTiming word;
            word.text = timing.text.starts_with(' ') ? timing.text.substr(1) : timing.text;
            word.start = timing.start;
            word.end = timing.end;
            word.confidence = timing.confidence;
            result.words.push_back(std::move(word));
        } else {
            auto &word = result.words.back();
            word.text += timing.text;
            word.end = std::max(word.end, timing.end);
            // A word is only as certain as its weakest piece: pieces at 0.9 and 0.7 give 0.7.
            word.confidence = std::min(word.confidence, timing.confidence);
        }
        confidenceSum += timing.confidence;
        ids.push_back(token.token);
        result.tokens.push_back(std::move(timing));
    }
    result.text = tokenizer.decode(ids);
    // The overall confidence is the mean over the tokens, not the minimum as for a word. An empty
    // result keeps its default, which also avoids a division by zero.
    if (!result.tokens.empty())
        result.confidence = static_cast<float>(confidenceSum / result.tokens.size());
    return result;
}

} // namespace quenrow::speech
