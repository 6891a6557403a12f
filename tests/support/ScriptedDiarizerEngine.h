#pragma once

#include "platform/speech/DiarizerEngine.h"

#include <QList>
#include <QMutex>

#include <array>
#include <functional>
#include <map>
#include <memory>

namespace quenrow::test {

// A streaming diarizer that answers from a script and records what it was fed. Its
// diarizers run on whatever thread calls them; the record is safe to read from the test.
class ScriptedDiarizerEngine : public DiarizerEngine
{
public:
    using Update = Diarizer::Update;
    using ProcessAnswer = Result<Update, SpeechEngineError>;

    struct Fed
    {
        qsizetype samples = 0;
        float first = 0.0f;
        double sampleRate = 0.0;
    };
    struct Enrollment
    {
        qsizetype samples = 0;
        double sampleRate = 0.0;
        QString name;
        bool overwrite = false;
    };

    ScriptedDiarizerEngine();

    // Answers of process(), one per call in order; once used up, updates without a speaker.
    void scriptProcess(QList<ProcessAnswer> answers);
    // One update per listed slot (nothing: no speaker), as the last tentative frame.
    void scriptSlots(const QList<std::optional<int>> &slots);
    // addAudio call `index` (from 0) fails.
    void failAddAudio(int index, const QString &description);

    // An update whose only tentative frame has these probabilities, slot 0 first.
    static speech::TimelineUpdate frameUpdate(std::array<float, 4> probabilities);
    static speech::TimelineUpdate slotUpdate(std::optional<int> slot);

    std::optional<SpeechEngineError> loadFailure;
    Result<std::optional<int>, SpeechEngineError> enrollAnswer = std::optional<int>();
    // Runs inside loadModels, off the main thread.
    std::function<void()> duringLoad;

    int loads() const;
    QString loadedFile() const;
    QString presetName() const;
    QList<Enrollment> enrollments() const;
    QList<Fed> fed() const;
    QList<float> allSamples() const;
    int flushes() const;

    Result<std::shared_ptr<Models>, SpeechEngineError>
    loadModels(const speech::StreamingSettings &preset, const QString &modelFile) override;
    std::unique_ptr<Diarizer> createDiarizer(const speech::StreamingSettings &preset) override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace quenrow::test
