#include "FakeSpeakerTracker.h"

#include <qcoro/qcorosignal.h>

namespace quenrow::test {

MicSink FakeSpeakerTracker::micSink()
{
    // The counter outlives nothing the sink may run after: capture drops the sink
    // before the test drops the tracker.
    std::atomic<int> *received = &buffersReceived;
    return [received](const PcmBuffer &) { ++*received; };
}

QCoro::Task<Result<void, QString>>
FakeSpeakerTracker::start(std::optional<std::vector<float>> enrollmentSamples)
{
    ++startCalls;
    startedWith = std::move(enrollmentSamples);
    if (holdStart)
        co_await qCoro(this, &FakeSpeakerTracker::startFinished);
    if (startResult.ok()) {
        activeEnrollment = activeEnrollmentAfterStart;
        bindFailed = bindFailedAfterStart;
    }
    co_return Result<void, QString>(startResult);
}

std::shared_ptr<SpeakerTracking> FakeSpeakerTrackerFactory::makeSpeakerTracker()
{
    auto tracker = std::make_shared<FakeSpeakerTracker>();
    if (configure)
        configure(*tracker);
    made << tracker;
    return tracker;
}

} // namespace quenrow::test
