#pragma once

#include <optional>

namespace quenrow {

// Confirms a change of the dominant speaker only after it was seen in a number of
// consecutive updates, so a single stray frame does not flip the speaker. A change to no
// speaker is never reported.
class SpeakerChangeDebouncer
{
public:
    explicit SpeakerChangeDebouncer(int confirmationsRequired)
        : m_confirmationsRequired(confirmationsRequired)
    { }

    // The newly confirmed speaker, or nothing.
    std::optional<int> observe(std::optional<int> dominant);

    std::optional<int> lastReported() const { return m_lastReported; }

private:
    int m_confirmationsRequired;
    std::optional<int> m_lastReported;
    std::optional<int> m_pendingCandidate;
    int m_pendingConfirmations = 0;
};

} // namespace quenrow
