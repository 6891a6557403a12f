#pragma once

#include "assistant/ResponseAssistantGenerationSnapshot.h"

#include <QList>
#include <QUuid>

#include <optional>

namespace quenrow {

// The finished generations of one meeting, oldest first, and the page the
// panel shows: the latest page (no selection) or one older entry. While a
// generation is under way, or after one failed, the latest page is that
// generation and every entry is an older page; otherwise the newest entry is
// the latest page. Lives in memory only.
//
// Main thread only.
class ResponseAssistantGenerationTimeline
{
public:
    // Switch to the meeting, emptying the history; false when it already was.
    bool beginMeeting(const QUuid &meetingID);
    // The same for a generation whose meeting became known late; a switch also
    // makes the latest page the generation in progress.
    bool bindGeneration(const QUuid &meetingID);
    // A new generation takes the latest page.
    void beginGeneration(const std::optional<QUuid> &meetingID);
    // Appends a finished generation of the timeline's meeting and keeps the
    // newest `capacity` entries (at least one), sparing the page being read
    // whenever another entry can go. False, and no change, for another meeting.
    bool complete(const ResponseAssistantGenerationSnapshot &snapshot, const QUuid &meetingID,
                  int capacity);
    // Attaches a secondary answer to the newest entry, once, while it is still
    // the latest page and only with visible text.
    bool completeDoubleClick(const QString &text, const QUuid &generationID,
                             const QUuid &meetingID);
    void moveBackward();
    void moveForward();

    std::optional<QUuid> meetingID() const { return m_meetingID; }
    const QList<ResponseAssistantGenerationSnapshot> &entries() const { return m_entries; }
    std::optional<qsizetype> selectedIndex() const { return m_selectedIndex; }
    std::optional<ResponseAssistantGenerationSnapshot> selectedSnapshot() const;

private:
    bool switchMeeting(const QUuid &meetingID, bool latestPageIsSeparate);
    // Index of the newest entry that is an older page.
    qsizetype newestOlderPage() const;

    std::optional<QUuid> m_meetingID;
    QList<ResponseAssistantGenerationSnapshot> m_entries;
    std::optional<qsizetype> m_selectedIndex;
    bool m_latestPageIsSeparate = false;
};

} // namespace quenrow
