/*
 * Stands in for a speaker diarizer: it gives answers a test has scripted and notes what it was
 * fed. The test fills the script first, the code under test then loads models, creates a diarizer
 * and feeds it, and the test reads the notes through the accessors. Script and notes live in one
 * State, which the engine shares with its diarizers and guards with a mutex, so both sides may be
 * on different threads.
 */
#include "ScriptedDiarizerEngine.h"

#include <QMutexLocker>

#include <vector>

namespace quenrow::test {

// Held through a shared_ptr, so a diarizer may outlive its engine. With several diarizers on one
// engine the counters and the script run on from one to the next rather than starting again.
struct ScriptedDiarizerEngine::State
{
    mutable QMutex mutex;
    std::vector<ProcessAnswer> answers;
    // Answers stay in the vector once given; this index moves past them.
    std::size_t nextAnswer = 0;
    // Keyed by the number of the addAudio() call, counted from 0.
    std::map<int, QString> addAudioFailures;
    int addAudioCalls = 0;
    int loads = 0;
    QString loadedFile;
    QString presetName;
    QList<Enrollment> enrollments;
    QList<Fed> fed;
    QList<float> samples;
    int flushes = 0;
};

namespace {

class ScriptedDiarizer : public DiarizerEngine::Diarizer
{
public:
    // The enrollment answer is a copy taken at creation: changing the engine's enrollAnswer later
    // does not reach this diarizer.
    ScriptedDiarizer(std::shared_ptr<ScriptedDiarizerEngine::State> state,
                     Result<std::optional<int>, SpeechEngineError> enrollAnswer)
        : m_state(std::move(state))
        , m_enrollAnswer(std::move(enrollAnswer))
    { }

    void initialize(std::shared_ptr<DiarizerEngine::Models>) override { }

    Result<std::optional<int>, SpeechEngineError> enrollSpeaker(std::span<const float> samples,
                                                                double sampleRate,
                                                                const QString &name,
                                                                bool overwrite) override
    {
        const QMutexLocker lock(&m_state->mutex);
        // Noted before answering, so an enrollment that is scripted to fail is listed too.
        m_state->enrollments.append({qsizetype(samples.size()), sampleRate, name, overwrite});
        return m_enrollAnswer;
    }

    Result<void, SpeechEngineError> addAudio(std::span<const float> samples,
                                             double sampleRate) override
    {
        const QMutexLocker lock(&m_state->mutex);
        // Failing calls are counted as well. After failAddAudio(1, ...) the first call passes, the
        // second fails and the third passes, which leaves two entries in fed.
        const int index = m_state->addAudioCalls++;
        if (const auto failure = m_state->addAudioFailures.find(index);
            failure != m_state->addAudioFailures.end())
            return Failure {
                SpeechEngineError {SpeechEngineError::Kind::underlying, failure->second}};
        // An empty span has no first sample to read, so 0 is noted for it.
        m_state->fed.append(
            {qsizetype(samples.size()), samples.empty() ? 0.0f : samples[0], sampleRate});
        // Chunks are joined in the order they came; fed keeps their sizes.
        m_state->samples.append(QList<float>(samples.begin(), samples.end()));
        return Success {};
    }

    Result<Update, SpeechEngineError> process() override
    {
        const QMutexLocker lock(&m_state->mutex);
        // Once the script has run out, or when there is none, each call answers with one frame in
        // which no slot stands out.
        if (m_state->nextAnswer == m_state->answers.size())
            return Update(ScriptedDiarizerEngine::slotUpdate(std::nullopt));
        return m_state->answers[m_state->nextAnswer++];
    }

    Result<Update, SpeechEngineError> flush() override
    {
        const QMutexLocker lock(&m_state->mutex);
        ++m_state->flushes;
        // Flushing yields an update with nothing in it and leaves the scripted answers where they
        // are.
        return Update();
    }

private:
    std::shared_ptr<ScriptedDiarizerEngine::State> m_state;
    Result<std::optional<int>, SpeechEngineError> m_enrollAnswer;
};

// Carries no data: loadModels() just needs an object to return, and ScriptedDiarizer::initialize()
// ignores it.
class ScriptedModels : public DiarizerEngine::Models
{ };

} // namespace

ScriptedDiarizerEngine::ScriptedDiarizerEngine()
    : m_state(std::make_shared<State>())
{ }

void ScriptedDiarizerEngine::scriptProcess(QList<ProcessAnswer> answers)
{
    const QMutexLocker lock(&m_state->mutex);
    // Adds to the answers already scripted, so a test can extend the script between calls to
    // process().
    for (ProcessAnswer &answer : answers)
        m_state->answers.push_back(std::move(answer));
}

void ScriptedDiarizerEngine::scriptSlots(const QList<std::optional<int>> &slots)
{
    QList<ProcessAnswer> answers;
    for (const std::optional<int> slot : slots)
        answers.append(Update(slotUpdate(slot)));
    // The mutex is not recursive and scriptProcess() takes it, so it must not be held here.
    scriptProcess(std::move(answers));
}

void ScriptedDiarizerEngine::failAddAudio(int index, const QString &description)
{
    const QMutexLocker lock(&m_state->mutex);
    m_state->addAudioFailures[index] = description;
}

// Builds an update of a single frame, with the same four values as its probabilities and its
// tentative probabilities.
speech::TimelineUpdate ScriptedDiarizerEngine::frameUpdate(std::array<float, 4> probabilities)
{
    speech::TimelineUpdate update;
    update.frameCount = 1;
    update.probabilities.assign(probabilities.begin(), probabilities.end());
    update.tentativeFrames = 1;
    update.tentativeProbabilities = update.probabilities;
    return update;
}

speech::TimelineUpdate ScriptedDiarizerEngine::slotUpdate(std::optional<int> slot)
{
    // Slot 2 gives 0.05, 0.05, 0.9, 0.05, and no slot gives 0.05 four times. The slot must be 0 to
    // 3, as it indexes the array directly.
    std::array<float, 4> probabilities {0.05f, 0.05f, 0.05f, 0.05f};
    if (slot)
        probabilities[size_t(*slot)] = 0.9f;
    return frameUpdate(probabilities);
}

int ScriptedDiarizerEngine::loads() const
{
    const QMutexLocker lock(&m_state->mutex);
    return m_state->loads;
}

QString ScriptedDiarizerEngine::loadedFile() const
{
    const QMutexLocker lock(&m_state->mutex);
    return m_state->loadedFile;
}

QString ScriptedDiarizerEngine::presetName() const
{
    const QMutexLocker lock(&m_state->mutex);
    return m_state->presetName;
}

QList<ScriptedDiarizerEngine::Enrollment> ScriptedDiarizerEngine::enrollments() const
{
    const QMutexLocker lock(&m_state->mutex);
    return m_state->enrollments;
}

QList<ScriptedDiarizerEngine::Fed> ScriptedDiarizerEngine::fed() const
{
    const QMutexLocker lock(&m_state->mutex);
    return m_state->fed;
}

QList<float> ScriptedDiarizerEngine::allSamples() const
{
    const QMutexLocker lock(&m_state->mutex);
    return m_state->samples;
}

int ScriptedDiarizerEngine::flushes() const
{
    const QMutexLocker lock(&m_state->mutex);
    return m_state->flushes;
}

Result<std::shared_ptr<DiarizerEngine::Models>, SpeechEngineError>
ScriptedDiarizerEngine::loadModels(const speech::StreamingSettings &preset,
                                   const QString &modelFile)
{
    // Runs before the lock is taken, so the hook may call this engine's accessors without a
    // deadlock; loads() does not count this load yet.
    if (duringLoad)
        duringLoad();
    const QMutexLocker lock(&m_state->mutex);
    // Noted ahead of the failure check, so a load that is told to fail still counts and still
    // leaves its file and preset name.
    ++m_state->loads;
    m_state->loadedFile = modelFile;
    m_state->presetName = QString::fromStdString(preset.name);
    if (loadFailure)
        return Failure {*loadFailure};
    return std::shared_ptr<Models>(std::make_shared<ScriptedModels>());
}

std::unique_ptr<DiarizerEngine::Diarizer>
ScriptedDiarizerEngine::createDiarizer(const speech::StreamingSettings &)
{
    // The settings have no effect here; what the diarizer answers comes from the script alone.
    return std::make_unique<ScriptedDiarizer>(m_state, enrollAnswer);
}

} // namespace quenrow::test
