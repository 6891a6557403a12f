#pragma once

#include "speech/SpeechModel.h"
#include "speech/TdtDecoder.h"
#include "speech/ThreadPool.h"
#include "speech/Transcription.h"

#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>

namespace quenrow::speech {

// Transcribes audio with a loaded model on its own pool of threads. Calls are
// serialised on the pool, so one recogniser may be used from any single worker thread
// (or several); a call that has to wait reads and resamples its audio in the meantime.
class SpeechRecognizer
{
public:
    // threads 0 means one per core.
    explicit SpeechRecognizer(std::shared_ptr<const SpeechModel> model, int threads = 0);

    SpeechResult<Transcription> transcribeFile(const std::string &wavPath,
                                               std::stop_token stop = {});
    // Attention spans the whole input, so its cost grows with the square of the length:
    // longer audio is refused, to be cut into chunks by the caller.
    static constexpr double MaxSeconds = 1200.0;

    // Mono samples in [-1, 1] at 8 to 384 kHz; resampled to the model's rate.
    SpeechResult<Transcription> transcribePcm(std::span<const float> samples, int sampleRate,
                                              std::stop_token stop = {});

    // Builds the timed tokens, words and text from decoded tokens.
    static Transcription assemble(const std::vector<DecodedToken> &decoded,
                                  const Tokenizer &tokenizer, double frameSeconds, double duration);

private:
    std::shared_ptr<const SpeechModel> m_model;
    std::mutex m_mutex;
    ThreadPool m_pool;
};

} // namespace quenrow::speech
