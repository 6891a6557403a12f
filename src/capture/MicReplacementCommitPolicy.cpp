/*
 * Turns four flags into one verdict on a replacement, testing the reasons to end the recovery
 * before the reason to retry.
 */
#include "capture/MicReplacementCommitPolicy.h"

namespace quenrow {

MicReplacementCommitAction MicReplacementCommitPolicy::action(bool taskCancelled,
                                                              bool sessionIsStopping,
                                                              bool sessionIsCurrent,
                                                              bool generationIsCurrent)
{
    // Wins over a stale generation: a stopping session abandons even if generationIsCurrent is
    // false.
    if (taskCancelled || sessionIsStopping || !sessionIsCurrent)
        return MicReplacementCommitAction::abandon;
    if (!generationIsCurrent)
        return MicReplacementCommitAction::retry;
    return MicReplacementCommitAction::commit;
}

} // namespace quenrow
