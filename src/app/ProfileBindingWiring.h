#pragma once

namespace quenrow {

class MeetingStore;
class ResponseAssistantProfileBindingStore;

// A meeting deleted from the store (by hand, or as an empty recording's clean-up)
// ends the profile binding to it, so triggers stop waiting for its transcript.
void connectProfileBindingToMeetings(MeetingStore &meetings,
                                     ResponseAssistantProfileBindingStore &bindings);

} // namespace quenrow
