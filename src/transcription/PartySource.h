#pragma once

#include <QList>

#include <optional>

namespace quenrow {

// Who held the floor: the enrolled user or anyone else.
enum class Party { you, other };

struct PartyShare
{
    Party party = Party::you;
    float share = 0.0f; // of the counted history entries, 0 to 1
};

// What labelling needs of the speaker tracker that ran during a recording. The
// tracker implements it; tests answer it with a fake. Main thread only.
class PartySource
{
public:
    virtual ~PartySource() = default;

    // The diarizer runs and the user's enrolled voice is bound to one of its speakers.
    virtual bool hasActiveEnrollment() const = 0;
    // The party with the most history entries from time - tolerance to time +
    // tolerance (you on a tie) and its share; nothing without a diarizer, an enrolled
    // speaker or an entry in that window.
    virtual std::optional<PartyShare> partyAt(double time, double tolerance) const = 0;

    struct PartyQuery
    {
        double time = 0.0;
        double tolerance = 0.0;
    };
    // partyAt() for each query, in order. A tracker whose queries hop to its own worker
    // answers them all in one hop.
    virtual QList<std::optional<PartyShare>> partiesAt(const QList<PartyQuery> &queries) const
    {
        QList<std::optional<PartyShare>> answers;
        answers.reserve(queries.size());
        for (const PartyQuery &query : queries)
            answers.append(partyAt(query.time, query.tolerance));
        return answers;
    }
    // Binding the enrolled voice to the running diarizer failed for this recording.
    virtual bool enrollmentBindFailed() const { return false; }
};

} // namespace quenrow
