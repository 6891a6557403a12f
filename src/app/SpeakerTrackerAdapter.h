#pragma once

#include "recording/RecordingServices.h"
#include "speakers/SpeakerTracker.h"

#include <functional>
#include <memory>

namespace quenrow {

// The recording coordinator's view of the speaker tracker: start errors become their
// text, and the tracker's confirmed changes reach the callbacks the coordinator sets,
// whenever it sets them (also after the start).
class SpeakerTrackerAdapter : public SpeakerTracking
{
public:
    explicit SpeakerTrackerAdapter(SpeakerTracker::Services services);
    ~SpeakerTrackerAdapter() override;

    MicSink micSink() override;
    QCoro::Task<Result<void, QString>>
    start(std::optional<std::vector<float>> enrollmentSamples) override;
    void stop() override;
    bool enrollmentBindFailed() const override;
    bool hasActiveEnrollment() const override;
    std::optional<PartyShare> partyAt(double time, double tolerance) const override;
    QList<std::optional<PartyShare>> partiesAt(const QList<PartyQuery> &queries) const override;

    SpeakerTracker &tracker() { return *m_tracker; }

private:
    std::unique_ptr<SpeakerTracker> m_tracker;
};

// Makes one adapter over a new tracker per recording.
class SpeakerTrackerAdapterFactory : public SpeakerTrackerFactory
{
public:
    // Without a source of services, the installed diarizer's.
    explicit SpeakerTrackerAdapterFactory(std::function<SpeakerTracker::Services()> services = {});

    std::shared_ptr<SpeakerTracking> makeSpeakerTracker() override;

private:
    std::function<SpeakerTracker::Services()> m_services;
};

} // namespace quenrow
