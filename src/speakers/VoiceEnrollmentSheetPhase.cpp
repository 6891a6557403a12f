/*
 * Builds the values that tell the enrollment sheet what to show, and answers two questions about
 * them. Each factory starts from a default phase and sets only the fields its step uses. The
 * untouched fields keep their defaults, which matters because equality compares every field, so a
 * stray value would make two equal steps differ.
 */
#include "speakers/VoiceEnrollmentSheetPhase.h"

namespace quenrow {

using Phase = VoiceEnrollmentSheetPhase;

// Leaves `kind` alone, since a default phase is already the intro.
Phase Phase::intro(bool alreadyEnrolled)
{
    Phase phase;
    phase.alreadyEnrolled = alreadyEnrolled;
    return phase;
}

// The install step's name goes into `text`, the same field the two failure steps use for their
// message.
Phase Phase::installingSortformer(double fractionCompleted, const QString &step)
{
    Phase phase;
    phase.kind = Kind::installingSortformer;
    phase.fractionCompleted = fractionCompleted;
    phase.text = step;
    return phase;
}

Phase Phase::sortformerInstallFailed(const QString &message)
{
    Phase phase;
    phase.kind = Kind::sortformerInstallFailed;
    phase.text = message;
    return phase;
}

Phase Phase::countdown(int seconds)
{
    Phase phase;
    phase.kind = Kind::countdown;
    phase.seconds = seconds;
    return phase;
}

Phase Phase::recording(double elapsedSeconds, float peakLevel)
{
    Phase phase;
    phase.kind = Kind::recording;
    phase.elapsedSeconds = elapsedSeconds;
    phase.peakLevel = peakLevel;
    return phase;
}

Phase Phase::failed(const QString &message)
{
    Phase phase;
    phase.kind = Kind::failed;
    phase.text = message;
    return phase;
}

Phase Phase::needsSortformer()
{
    Phase phase;
    phase.kind = Kind::needsSortformer;
    return phase;
}

Phase Phase::analyzing()
{
    Phase phase;
    phase.kind = Kind::analyzing;
    return phase;
}

Phase Phase::saved()
{
    Phase phase;
    phase.kind = Kind::saved;
    return phase;
}

// The steps that wait for the user, show a failure or report success answer false. A new kind is
// also non-blocking until it is added here.
bool Phase::isBlocking() const
{
    return kind == Kind::installingSortformer || kind == Kind::countdown || kind == Kind::recording
        || kind == Kind::analyzing;
}

QString Phase::describe() const
{
    switch (kind) {
    case Kind::intro:
        return QStringLiteral("intro(alreadyEnrolled: %1)")
            .arg(alreadyEnrolled ? QStringLiteral("true") : QStringLiteral("false"));
    case Kind::installingSortformer:
        // The number is filled in before the text, so a "%1" or "%2" inside the text is not taken
        // for a placeholder.
        return QStringLiteral("installingSortformer(%1, %2)").arg(fractionCompleted).arg(text);
    case Kind::sortformerInstallFailed:
        return QStringLiteral("sortformerInstallFailed(%1)").arg(text);
    case Kind::countdown:
        return QStringLiteral("countdown(%1)").arg(seconds);
    case Kind::recording:
        return QStringLiteral("recording(%1, %2)").arg(elapsedSeconds).arg(double(peakLevel));
    case Kind::failed:
        return QStringLiteral("failed(%1)").arg(text);
    case Kind::needsSortformer:
        return QStringLiteral("needsSortformer");
    case Kind::analyzing:
        return QStringLiteral("analyzing");
    case Kind::saved:
        return QStringLiteral("saved");
    }
    // Reached only with a value outside the enum.
    return {};
}

} // namespace quenrow
