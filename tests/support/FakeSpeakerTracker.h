#pragma once

#include "recording/RecordingServices.h"

#include <QObject>

#include <atomic>

namespace quenrow::test {

// A tracker without a diarizer: start() answers `startResult`, at once or, with
// `holdStart`, when finishStart() is called; the test plays changes through the
// callbacks itself.
class FakeSpeakerTracker : public QObject, public SpeakerTracking
{
    Q_OBJECT

public:
    bool hasActiveEnrollment() const override { return activeEnrollment; }
    std::optional<PartyShare> partyAt(double, double) const override { return party; }

    MicSink micSink() override;
    QCoro::Task<Result<void, QString>>
    start(std::optional<std::vector<float>> enrollmentSamples) override;
    void stop() override { ++stopCalls; }
    bool enrollmentBindFailed() const override { return bindFailed; }

    void finishStart() { Q_EMIT startFinished(); }

    Result<void, QString> startResult;
    bool holdStart = false;
    // What start() does to the enrollment state once it succeeded.
    bool activeEnrollmentAfterStart = false;
    bool bindFailedAfterStart = false;

    bool activeEnrollment = false;
    bool bindFailed = false;
    std::optional<PartyShare> party;
    std::optional<std::optional<std::vector<float>>> startedWith;
    int startCalls = 0;
    int stopCalls = 0;
    std::atomic<int> buffersReceived {0};

Q_SIGNALS:
    void startFinished();
};

// Makes fake trackers and keeps each one for the test to inspect.
class FakeSpeakerTrackerFactory : public SpeakerTrackerFactory
{
public:
    std::shared_ptr<SpeakerTracking> makeSpeakerTracker() override;

    // Settings for the next trackers made.
    std::function<void(FakeSpeakerTracker &)> configure;
    QList<std::shared_ptr<FakeSpeakerTracker>> made;
};

} // namespace quenrow::test
