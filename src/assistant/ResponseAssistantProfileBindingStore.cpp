/*
 * Keeps at most one binding of a meeting to a profile and decides from it whether a trigger may go
 * ahead. Both recordingDidStart() and resolve() can create the binding, and forget() ends it; all
 * three change it through assign(), which also sends the signal.
 */
#include "assistant/ResponseAssistantProfileBindingStore.h"

namespace quenrow {

ResponseAssistantProfileBindingStore::ResponseAssistantProfileBindingStore(QObject *parent)
    : QObject(parent)
{ }

ResponseAssistantProfileBindingStore &ResponseAssistantProfileBindingStore::shared()
{
    static ResponseAssistantProfileBindingStore store;
    return store;
}

void ResponseAssistantProfileBindingStore::recordingDidStart(const QUuid &meetingID,
                                                             const QString &selectedProfileID)
{
    // Without this return, a repeated start would put the newly selected profile over the pinned
    // one.
    if (m_current && m_current->meetingID == meetingID)
        return;
    assign(Binding {meetingID, selectedProfileID});
}

QString ResponseAssistantProfileBindingStore::profileIDForActionResolution(
    const QString &selectedProfileID) const
{
    return m_current ? m_current->profileID : selectedProfileID;
}

ResponseAssistantProfileBindingStore::Resolution
ResponseAssistantProfileBindingStore::resolve(const std::optional<QUuid> &snapshotMeetingID,
                                              const QString &selectedProfileID)
{
    if (!m_current) {
        if (!snapshotMeetingID)
            return Resolution::noMeetingAvailable();
        assign(Binding {*snapshotMeetingID, selectedProfileID});
        return Resolution::ready(*m_current);
    }
    // An empty optional never equals a value, so a window without a meeting also ends up waiting.
    if (snapshotMeetingID == m_current->meetingID)
        return Resolution::ready(*m_current);
    return Resolution::waitingForMeeting(m_current->meetingID);
}

void ResponseAssistantProfileBindingStore::forget(const QUuid &meetingID)
{
    if (m_current && m_current->meetingID == meetingID)
        assign(std::nullopt);
}

void ResponseAssistantProfileBindingStore::assign(std::optional<Binding> binding)
{
    m_current = std::move(binding);
    // Sent after the assignment, so a slot connected directly already reads the new value.
    Q_EMIT currentChanged();
}

} // namespace quenrow
