/*
 * Connects meetingDeleted directly to forget; Qt drops the connection when either object is
 * destroyed, so nothing has to disconnect it.
 */
#include "app/ProfileBindingWiring.h"

#include "assistant/ResponseAssistantProfileBindingStore.h"
#include "meetings/MeetingStore.h"

namespace quenrow {

void connectProfileBindingToMeetings(MeetingStore &meetings,
                                     ResponseAssistantProfileBindingStore &bindings)
{
    QObject::connect(&meetings, &MeetingStore::meetingDeleted, &bindings,
                     &ResponseAssistantProfileBindingStore::forget);
}

} // namespace quenrow
