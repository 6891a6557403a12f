/*
 * Keeps a meeting's finished generations and steps a reader through them. beginGeneration
 * separates the latest page from the entries, complete appends the result and ends that
 * separation, and completeDoubleClick can then add to the newest entry. The selection is an index
 * into the entries, so removing entries means finding the selected one again by id.
 */
#include "assistant/ResponseAssistantGenerationTimeline.h"

#include "assistant/VisibleText.h"

#include <algorithm>

namespace quenrow {

bool ResponseAssistantGenerationTimeline::beginMeeting(const QUuid &meetingID)
{
    return switchMeeting(meetingID, false);
}

bool ResponseAssistantGenerationTimeline::bindGeneration(const QUuid &meetingID)
{
    return switchMeeting(meetingID, true);
}

bool ResponseAssistantGenerationTimeline::switchMeeting(const QUuid &meetingID,
                                                        bool latestPageIsSeparate)
{
    if (m_meetingID == meetingID)
        return false;
    m_meetingID = meetingID;
    m_entries.clear();
    m_selectedIndex.reset();
    m_latestPageIsSeparate = latestPageIsSeparate;
    return true;
}

void ResponseAssistantGenerationTimeline::beginGeneration(const std::optional<QUuid> &meetingID)
{
    if (meetingID)
        beginMeeting(*meetingID);
    // Needed even after beginMeeting, which leaves the selection alone when the meeting is
    // unchanged.
    m_selectedIndex.reset();
    // Set after beginMeeting, because a switch there clears the flag.
    m_latestPageIsSeparate = true;
}

bool ResponseAssistantGenerationTimeline::complete(
    const ResponseAssistantGenerationSnapshot &snapshot, const QUuid &meetingID, int capacity)
{
    if (!m_meetingID)
        beginMeeting(meetingID);
    if (m_meetingID != meetingID)
        return false;

    // Copied before the list changes, since removals can shift what the index points to.
    const auto selected = selectedSnapshot();
    m_entries.append(snapshot);
    const qsizetype limit = std::max(capacity, 1);
    while (m_entries.size() > limit) {
        qsizetype victim = 0;
        if (selected) {
            // The search stops before the entry just appended. With capacity 2, entries A and B
            // and A selected, appending C removes B. With capacity 1 and A selected, appending B
            // finds nothing else to remove, so A goes and the panel falls back to the latest page.
            const auto candidates = m_entries.cbegin() + (m_entries.size() - 1);
            const auto spared =
                std::find_if(m_entries.cbegin(), candidates,
                             [&](const auto &entry) { return entry.id != selected->id; });
            if (spared != candidates)
                victim = spared - m_entries.cbegin();
        }
        m_entries.removeAt(victim);
    }

    m_selectedIndex.reset();
    if (selected) {
        const auto found =
            std::find_if(m_entries.cbegin(), m_entries.cend(),
                         [&](const auto &entry) { return entry.id == selected->id; });
        if (found != m_entries.cend())
            m_selectedIndex = found - m_entries.cbegin();
    }
    m_latestPageIsSeparate = false;
    return true;
}

bool ResponseAssistantGenerationTimeline::completeDoubleClick(const QString &text,
                                                              const QUuid &generationID,
                                                              const QUuid &meetingID)
{
    // While the latest page is separate, the last entry is already an older page and takes no
    // secondary answer.
    if (m_meetingID != meetingID || m_latestPageIsSeparate || m_entries.isEmpty())
        return false;
    ResponseAssistantGenerationSnapshot &newest = m_entries.last();
    if (newest.id != generationID || newest.doubleClickContent || !hasVisibleContent(text))
        return false;
    newest.doubleClickContent = text;
    return true;
}

qsizetype ResponseAssistantGenerationTimeline::newestOlderPage() const
{
    // With three entries this is 2 while the latest page is separate and 1 otherwise. It is
    // negative when there is no older page, which moveBackward checks for.
    return m_entries.size() - (m_latestPageIsSeparate ? 1 : 2);
}

void ResponseAssistantGenerationTimeline::moveBackward()
{
    if (!m_selectedIndex) {
        const qsizetype target = newestOlderPage();
        if (target >= 0)
            m_selectedIndex = target;
        return;
    }
    if (*m_selectedIndex > 0)
        --*m_selectedIndex;
}

void ResponseAssistantGenerationTimeline::moveForward()
{
    if (!m_selectedIndex)
        return;
    // Stepping past the newest older page clears the selection, which shows the latest page.
    if (*m_selectedIndex < newestOlderPage())
        ++*m_selectedIndex;
    else
        m_selectedIndex.reset();
}

std::optional<ResponseAssistantGenerationSnapshot>
ResponseAssistantGenerationTimeline::selectedSnapshot() const
{
    if (!m_selectedIndex || *m_selectedIndex < 0 || *m_selectedIndex >= m_entries.size())
        return std::nullopt;
    return m_entries.at(*m_selectedIndex);
}

} // namespace quenrow
