/*
 * Adapts the streaming diarizer of the speech library to the DiarizerEngine interface. A
 * checkpoint is loaded once and wrapped as a model set, which a diarizer receives through
 * initialize before it can enroll speakers, take audio, process or flush. Until initialize has
 * succeeded, these calls return a failure instead of running. Library errors are translated to
 * SpeechEngineError on the way out.
 */
#include "platform/speech/OnDeviceDiarizerEngine.h"

#include "speech/SortformerModel.h"
#include "speech/ThreadPool.h"

#include <QFile>

namespace quenrow {

namespace {

// Hides the library's model type behind the interface's opaque model set. The model is const and
// shared, so several diarizers can use one copy of the weights.
class LoadedModels : public DiarizerEngine::Models
{
public:
    explicit LoadedModels(std::shared_ptr<const speech::SortformerModel> model)
        : model(std::move(model))
    { }
    std::shared_ptr<const speech::SortformerModel> model;
};

// Cancellation keeps a kind of its own so that callers can tell it from a real failure; other
// codes become `underlying` with the library's text.
SpeechEngineError engineError(const speech::SpeechError &error)
{
    if (error.code == speech::SpeechErrorCode::Cancelled)
        return {SpeechEngineError::Kind::cancelled, QStringLiteral("Cancelled.")};
    return {SpeechEngineError::Kind::underlying, QString::fromStdString(error.description())};
}

SpeechEngineError notInitialized()
{
    return {SpeechEngineError::Kind::underlying,
            QStringLiteral("The diarizer was not initialized with a model.")};
}

class EngineDiarizer : public DiarizerEngine::Diarizer
{
public:
    EngineDiarizer(speech::StreamingSettings preset, int threads)
        : m_preset(std::move(preset))
        , m_pool(threads)
    { }

    // Returns nothing, so a failure is stored and comes back from the next call that needs the
    // diarizer.
    void initialize(std::shared_ptr<DiarizerEngine::Models> models) override
    {
        // The cast gives null both for a null pointer and for a model set of some other class, so
        // one check covers the two.
        const auto *loaded = dynamic_cast<const LoadedModels *>(models.get());
        if (!loaded) {
            m_failure = notInitialized();
            return;
        }
        auto created = speech::StreamingDiarizer::create(loaded->model, m_preset, m_pool);
        if (!created) {
            m_failure = engineError(created.error());
            return;
        }
        m_diarizer = std::move(created).value();
        m_failure.reset();
    }

    Result<std::optional<int>, SpeechEngineError> enrollSpeaker(std::span<const float> samples,
                                                                double sampleRate,
                                                                const QString &name,
                                                                bool overwrite) override
    {
        if (!m_diarizer)
            return Failure {failure()};
        auto slot = m_diarizer->enrollSpeaker(samples, sampleRate, name.toStdString(), overwrite);
        if (!slot)
            return Failure {engineError(slot.error())};
        // An empty optional is passed on as a success without a slot, not as an error.
        return slot.value();
    }

    Result<void, SpeechEngineError> addAudio(std::span<const float> samples,
                                             double sampleRate) override
    {
        if (!m_diarizer)
            return Failure {failure()};
        auto added = m_diarizer->addAudio(samples, sampleRate);
        if (!added)
            return Failure {engineError(added.error())};
        return Success {};
    }

    Result<Update, SpeechEngineError> process() override
    {
        if (!m_diarizer)
            return Failure {failure()};
        return update(m_diarizer->process());
    }

    Result<Update, SpeechEngineError> flush() override
    {
        if (!m_diarizer)
            return Failure {failure()};
        return update(m_diarizer->flush());
    }

private:
    // Falls back to the general message when initialize was never called and so no failure has
    // been stored.
    SpeechEngineError failure() const { return m_failure.value_or(notInitialized()); }

    // Keeps three cases apart: an error, a success with an update, and a success with an empty
    // optional when there is no update to report.
    static Result<Update, SpeechEngineError>
    update(speech::SpeechResult<std::optional<speech::TimelineUpdate>> result)
    {
        if (!result)
            return Failure {engineError(result.error())};
        return std::move(result).value();
    }

    speech::StreamingSettings m_preset;
    // Declared before the diarizer, which must not outlive it.
    speech::ThreadPool m_pool;
    // Null until initialize succeeds, which is what the other methods test. Members are destroyed
    // in reverse order, so this goes before the pool.
    std::unique_ptr<speech::StreamingDiarizer> m_diarizer;
    std::optional<SpeechEngineError> m_failure;
};

} // namespace

DiarizerEngine &DiarizerEngine::shared()
{
    static auto *engine = new OnDeviceDiarizerEngine();
    return *engine;
}

OnDeviceDiarizerEngine::OnDeviceDiarizerEngine(int threadsPerDiarizer)
    : m_threads(threadsPerDiarizer)
{ }

std::shared_ptr<DiarizerEngine::Models>
OnDeviceDiarizerEngine::wrap(std::shared_ptr<const speech::SortformerModel> model)
{
    return std::make_shared<LoadedModels>(std::move(model));
}

// The preset is only checked here and not stored in the model set; createDiarizer has to be given
// it again.
Result<std::shared_ptr<DiarizerEngine::Models>, SpeechEngineError>
OnDeviceDiarizerEngine::loadModels(const speech::StreamingSettings &preset,
                                   const QString &modelFile)
{
    auto model = speech::SortformerModel::load(QFile::encodeName(modelFile).toStdString());
    if (!model)
        return Failure {engineError(model.error())};
    // A preset the model cannot run fails here rather than at the first audio.
    const std::string reason = preset.invalidReason(model.value()->config().speakers);
    // An empty reason means the preset fits. The check needs the speaker count from the model's
    // configuration, so it can only follow the load.
    if (!reason.empty()) {
        return Failure {SpeechEngineError {
            SpeechEngineError::Kind::underlying,
            QString::fromStdString("Streaming preset \"" + preset.name + "\": " + reason)}};
    }
    return wrap(model.value());
}

// The diarizer returned has its threads and a copy of the preset but no model yet; the caller must
// still initialize it.
std::unique_ptr<DiarizerEngine::Diarizer>
OnDeviceDiarizerEngine::createDiarizer(const speech::StreamingSettings &preset)
{
    return std::make_unique<EngineDiarizer>(preset, m_threads);
}

} // namespace quenrow
