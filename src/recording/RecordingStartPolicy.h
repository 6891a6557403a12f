#pragma once

#include "recording/RecordingState.h"

namespace quenrow {

// Whether a recording may start in a state: never over a running capture or
// transcription; a shown result is replaced.
struct RecordingStartPolicy
{
    static bool allows(const RecordingState &state)
    {
        return !state.is<RecordingState::Recording>() && !state.is<RecordingState::Transcribing>();
    }
};

// Where a start that will not commit leaves the state.
struct RecordingStartCleanup
{
    // An arm made while the start was in flight stays armed; everything else is idle.
    static RecordingState stateAfterCancelledStart(const RecordingState &current)
    {
        return current.is<RecordingState::Armed>() ? RecordingState::armed()
                                                   : RecordingState::idle();
    }
    static RecordingState stateAfterRecoverableFailure(const RecordingState &current,
                                                       bool shouldCommit,
                                                       const RecordingState &recoverable)
    {
        return shouldCommit ? recoverable : stateAfterCancelledStart(current);
    }
};

} // namespace quenrow
