#pragma once

#include <QMetaType>

namespace quenrow {

enum class MicReplacementCommitAction {
    // Install the replacement.
    commit,
    // Dispose of it and go on with the next attempt.
    retry,
    // Dispose of it and end the recovery.
    abandon,
};

// Whether a recovered microphone engine may replace the committed one.
namespace MicReplacementCommitPolicy {

MicReplacementCommitAction action(bool taskCancelled, bool sessionIsStopping, bool sessionIsCurrent,
                                  bool generationIsCurrent);

} // namespace MicReplacementCommitPolicy

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::MicReplacementCommitAction)
