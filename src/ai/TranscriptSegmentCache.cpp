/*
 * Merges newly recognised segments into a track's earlier ones without keeping the same speech
 * twice. mergeDelta checks the earlier segments in the stretch heard again against the new ones
 * with isLikelyDuplicate, which cuts both texts into normalised words and looks for one list
 * inside the other. Nothing is stored here: the caller passes a TrackState in and has to keep the
 * one returned.
 */
#include "ai/TranscriptSegmentCache.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace quenrow {

namespace {

constexpr double duplicateGapSeconds = 1.0;
constexpr double duplicateWordRatio = 0.75;

// A user-perceived character is a word character when its first scalar is a letter or
// a number; combining marks after it belong to it.
bool isWordCharacter(QStringView cluster)
{
    const char32_t first = cluster.isEmpty() ? 0 : cluster.toUcs4().value(0);
    switch (QChar::category(first)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

} // namespace

QStringList TranscriptSegmentCache::normalizedWords(const QString &text)
{
    // Canonically equivalent spellings compare equal once composed.
    const QString lower = text.toLower().normalized(QString::NormalizationForm_C);
    QStringList words;
    QString word;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, lower);
    qsizetype start = 0;
    while (start < lower.size()) {
        qsizetype next = finder.toNextBoundary();
        // The finder answers -1 when it has no further boundary; taking the rest as one cluster
        // keeps the loop moving forward.
        if (next <= start)
            next = lower.size();
        const QStringView cluster = QStringView(lower).mid(start, next - start);
        // Anything else ends a word and is dropped, so "Don't stop" gives "don", "t", "stop".
        if (isWordCharacter(cluster)) {
            word += cluster;
        } else if (!word.isEmpty()) {
            words.append(word);
            word.clear();
        }
        start = next;
    }
    if (!word.isEmpty())
        words.append(word);
    return words;
}

bool TranscriptSegmentCache::containsContiguousWords(const QStringList &needle,
                                                     const QStringList &haystack)
{
    // An empty needle would otherwise match at offset 0.
    if (needle.isEmpty() || needle.size() > haystack.size())
        return false;
    for (qsizetype offset = 0; offset + needle.size() <= haystack.size(); ++offset) {
        if (std::equal(needle.begin(), needle.end(), haystack.begin() + offset))
            return true;
    }
    return false;
}

bool TranscriptSegmentCache::isLikelyDuplicate(const TranscriptSegment &a,
                                               const TranscriptSegment &b)
{
    if (a.track != b.track)
        return false;
    // Negative when the two overlap: 0-5 s and 4-8 s give 4 - 5 = -1, while 0-5 s and 5.5-8 s give
    // 0.5.
    const double gap = std::max(a.start, b.start) - std::min(a.end, b.end);
    if (gap > duplicateGapSeconds) // a gap that is not a number passes
        return false;
    const QStringList wordsA = normalizedWords(a.text);
    const QStringList wordsB = normalizedWords(b.text);
    if (wordsA.isEmpty() || wordsB.isEmpty())
        return false;
    if (wordsA == wordsB)
        return true;
    const qsizetype shorter = std::min(wordsA.size(), wordsB.size());
    const qsizetype longer = std::max(wordsA.size(), wordsB.size());
    // Three words against four give 0.75 and go on; two against three give 0.67 and stay separate,
    // even if contained.
    if (double(shorter) / double(longer) < duplicateWordRatio)
        return false;
    return containsContiguousWords(wordsA, wordsB) || containsContiguousWords(wordsB, wordsA);
}

TranscriptSegmentCache::TrackState
TranscriptSegmentCache::mergeDelta(const TrackState &into, QList<TranscriptSegment> adding,
                                   double replacingAudioFrom)
{
    if (adding.isEmpty())
        return into;
    std::stable_sort(adding.begin(), adding.end(), TranscriptSegment::startsBefore);

    TrackState merged = into;
    merged.segments.clear();
    for (const auto &earlier : into.segments) {
        // A segment that ended by replacingAudioFrom was not heard again, so it stays even when a
        // new one has the same words.
        const bool repeated = earlier.end > replacingAudioFrom
            && std::any_of(adding.cbegin(), adding.cend(), [&earlier](const auto &added) {
                                  return isLikelyDuplicate(earlier, added);
                              });
        if (!repeated)
            merged.segments.append(earlier);
    }
    merged.segments.append(adding);
    std::stable_sort(merged.segments.begin(), merged.segments.end(),
                     TranscriptSegment::startsBefore);

    // The list holds at least the added segments, so front() exists. The maximum is taken afresh
    // because a dropped segment may have had the largest end.
    merged.lastMaxEnd = merged.segments.front().end;
    for (const auto &segment : std::as_const(merged.segments))
        merged.lastMaxEnd = std::max(merged.lastMaxEnd, segment.end);
    return merged;
}

} // namespace quenrow
