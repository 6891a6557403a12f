/*
 * Wraps a speaker tracker behind the interface the recording side uses, and provides the factory
 * that makes such wrappers. Calls go straight down to the owned tracker, while speaker and party
 * changes come back up through two lambdas installed in the constructor. Only starting translates
 * anything: a missing enrollment becomes an empty list and a typed error becomes its description.
 */
#include "app/SpeakerTrackerAdapter.h"

namespace quenrow {

SpeakerTrackerAdapter::SpeakerTrackerAdapter(SpeakerTracker::Services services)
    : m_tracker(std::make_unique<SpeakerTracker>(std::move(services)))
{
    // The tracker posts its changes to the main thread through itself, so nothing
    // arrives once it (and with it this adapter) is gone.
    m_tracker->onSpeakerChange = [this](std::optional<int> slot) {
        // Looked up at each change rather than captured, so a callback set late still works and an
        // unset one is skipped.
        if (onSpeakerChange)
            onSpeakerChange(slot);
    };
    m_tracker->onPartyChange = [this](std::optional<Party> party) {
        if (onPartyChange)
            onPartyChange(party);
    };
}

SpeakerTrackerAdapter::~SpeakerTrackerAdapter() = default;

MicSink SpeakerTrackerAdapter::micSink()
{
    return m_tracker->micSink();
}

QCoro::Task<Result<void, QString>>
SpeakerTrackerAdapter::start(std::optional<std::vector<float>> enrollmentSamples)
{
    // The tracker takes a plain vector, so no enrollment and an empty enrollment look the same to
    // it.
    auto starting = m_tracker->start(std::move(enrollmentSamples).value_or(std::vector<float> {}));
    const Result<void, SpeakerTrackerError> started = co_await std::move(starting);
    if (!started.ok())
        co_return Failure {started.error().description()};
    co_return Success {};
}

void SpeakerTrackerAdapter::stop()
{
    m_tracker->stop();
}

bool SpeakerTrackerAdapter::enrollmentBindFailed() const
{
    return m_tracker->enrollmentBindFailed();
}

bool SpeakerTrackerAdapter::hasActiveEnrollment() const
{
    return m_tracker->hasActiveEnrollment();
}

std::optional<PartyShare> SpeakerTrackerAdapter::partyAt(double time, double tolerance) const
{
    return m_tracker->partyAt(time, tolerance);
}

QList<std::optional<PartyShare>>
SpeakerTrackerAdapter::partiesAt(const QList<PartyQuery> &queries) const
{
    return m_tracker->partiesAt(queries);
}

SpeakerTrackerAdapterFactory::SpeakerTrackerAdapterFactory(
    std::function<SpeakerTracker::Services()> services)
    : m_services(std::move(services))
{ }

std::shared_ptr<SpeakerTracking> SpeakerTrackerAdapterFactory::makeSpeakerTracker()
{
    // The source is asked again for each tracker; the installed services are looked up only when
    // no source was given.
    return std::make_shared<SpeakerTrackerAdapter>(
        m_services ? m_services() : SpeakerTracker::Services::installed());
}

} // namespace quenrow
