#include "transcription/SegmentMerger.h"

#include <algorithm>
#include <vector>

namespace quenrow {

namespace {

bool isWordScalar(char32_t scalar)
{
    switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

} // namespace

QSet<QString> SegmentMerger::tokenize(const QString &text)
{
    QSet<QString> tokens;
    QString word;
    for (const char32_t scalar : text.toLower().toUcs4()) {
        if (isWordScalar(scalar)) {
            word += QString::fromUcs4(&scalar, 1);
            continue;
        }
        if (!word.isEmpty())
            tokens.insert(word);
        word.clear();
    }
    if (!word.isEmpty())
        tokens.insert(word);
    return tokens;
}

double SegmentMerger::containment(const QSet<QString> &a, const QSet<QString> &b)
{
    const QSet<QString> &smaller = a.size() <= b.size() ? a : b;
    const QSet<QString> &larger = a.size() <= b.size() ? b : a;
    qsizetype shared = 0;
    for (const QString &token : smaller)
        shared += larger.contains(token) ? 1 : 0;
    return double(shared) / double(smaller.size());
}

bool SegmentMerger::temporallyOverlap(const TranscriptSegment &a, const TranscriptSegment &b)
{
    return std::min(a.end, b.end) + overlapWidening > std::max(a.start, b.start) - overlapWidening;
}

SegmentMerger::Survivors SegmentMerger::markDuplicates(const QList<TranscriptSegment> &mic,
                                                       const QList<TranscriptSegment> &system,
                                                       const LabelFunction &micLabelFor)
{
    if (mic.isEmpty() || system.isEmpty())
        return {mic, system};

    std::vector<QSet<QString>> micTokens, systemTokens;
    micTokens.reserve(mic.size());
    systemTokens.reserve(system.size());
    for (const auto &segment : mic)
        micTokens.push_back(tokenize(segment.text));
    for (const auto &segment : system)
        systemTokens.push_back(tokenize(segment.text));

    std::vector<bool> micDropped(mic.size()), systemDropped(system.size());
    for (qsizetype m = 0; m < mic.size(); ++m) {
        if (micTokens[m].isEmpty())
            continue;
        const bool isYou =
            micLabelFor && micLabelFor(mic[m]) == TranscriptSegment::SpeakerLabel::you;
        for (qsizetype s = 0; s < system.size(); ++s) {
            if (systemDropped[s] || !temporallyOverlap(mic[m], system[s])
                || systemTokens[s].isEmpty()
                || containment(micTokens[m], systemTokens[s]) < containmentThreshold)
                continue;
            // The same speech heard on both tracks: keep the user's own words on the
            // microphone, otherwise the fuller of the two.
            if (!isYou && systemTokens[s].size() >= micTokens[m].size()) {
                micDropped[m] = true;
                break;
            }
            systemDropped[s] = true;
        }
    }

    Survivors survivors;
    for (qsizetype m = 0; m < mic.size(); ++m) {
        if (!micDropped[m])
            survivors.mic.append(mic[m]);
    }
    for (qsizetype s = 0; s < system.size(); ++s) {
        if (!systemDropped[s])
            survivors.system.append(system[s]);
    }
    return survivors;
}

QList<TranscriptSegment> SegmentMerger::merge(const QList<TranscriptSegment> &mic,
                                              const QList<TranscriptSegment> &system,
                                              const LabelFunction &micLabelFor)
{
    Survivors survivors = markDuplicates(mic, system, micLabelFor);
    QList<TranscriptSegment> merged = std::move(survivors.mic);
    merged.append(survivors.system);
    // Microphone segments come first in the list, so a stable sort by start alone puts
    // them first on equal starts.
    std::stable_sort(merged.begin(), merged.end(), TranscriptSegment::startsBefore);
    return merged;
}

} // namespace quenrow
