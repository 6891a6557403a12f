/*
 * Accepts a typed answer only when its lower-cased, trimmed form is stored.
 */
#include "alerts/Quiz.h"

namespace quenrow {

bool Quiz::check(const QString &answer) const
{
    const QString normalised = answer.toLower().trimmed();
    return !normalised.isEmpty() && acceptableAnswers.contains(normalised);
}

} // namespace quenrow
