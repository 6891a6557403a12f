/*
 * Turns transcript segments into the text that is shown and copied. copyText() builds on
 * copyLine(), which takes its time stamp from formatTime(). Blank text is judged in two ways:
 * hasSpeech() ignores spaces and tabs, whereas rowText() marks only an empty text as silence.
 */
#include "transcripts/TranscriptText.h"

#include <QStringList>

#include <cmath>

namespace quenrow {

QString TranscriptText::formatTime(double seconds)
{
    // Converting NaN, infinity or an out-of-range value to an integer is undefined.
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= 1e15)
        return QStringLiteral("0:00");
    const auto whole = static_cast<qint64>(seconds);
    // The fraction is already dropped and the seconds are padded to two digits: 65.9 becomes 65,
    // then 1 and 5, so "1:05".
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString TranscriptText::copyLine(const TranscriptSegment &segment)
{
    return QLatin1Char('[') + formatTime(segment.start) + QStringLiteral("] ")
        + segment.displayLabel() + QStringLiteral(": ") + segment.text;
}

QString TranscriptText::copyText(const QList<TranscriptSegment> &segments)
{
    QStringList lines;
    lines.reserve(segments.size());
    for (const TranscriptSegment &segment : segments)
        lines.append(copyLine(segment));
    return lines.join(QLatin1Char('\n'));
}

bool TranscriptText::hasSpeech(const QList<TranscriptSegment> &segments)
{
    // Spaces and tabs only: a line break is not blank here.
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    return std::any_of(segments.cbegin(), segments.cend(), [&](const TranscriptSegment &segment) {
        // all_of is true for an empty text, so empty segments count as no speech, as does an empty
        // list.
        return !std::all_of(segment.text.cbegin(), segment.text.cend(), blank);
    });
}

QString TranscriptText::rowText(const TranscriptSegment &segment)
{
    return isSilence(segment) ? QStringLiteral("(silence)") : segment.text;
}

} // namespace quenrow
