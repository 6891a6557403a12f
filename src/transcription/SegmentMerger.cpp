#include "transcription/SegmentMerger.h"

#include <algorithm>
#include <cmath>
#include <memory>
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

// Calls visit for every maximal run of word scalars. A lone surrogate is no word
// scalar, so it separates, as it would after conversion to UCS-4.
template<typename Visit>
void forEachWord(QStringView text, Visit &&visit)
{
    qsizetype wordStart = -1;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar unit = text[i];
        char32_t scalar = unit.unicode();
        qsizetype width = 1;
        if (unit.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(unit, text[i + 1]);
            width = 2;
        }
        if (isWordScalar(scalar)) {
            if (wordStart < 0)
                wordStart = i;
        } else if (wordStart >= 0) {
            visit(text.sliced(wordStart, i - wordStart));
            wordStart = -1;
        }
        i += width;
    }
    if (wordStart >= 0)
        visit(text.sliced(wordStart));
}

// The distinct words of one text, sorted, as views into its lower-cased copy: a
// containment test is then one walk over two short lists.
struct WordSet
{
    QString lowered;
    std::vector<QStringView> words;

    explicit WordSet(const QString &text)
        : lowered(text.toLower())
    {
        forEachWord(lowered, [&](QStringView word) { words.push_back(word); });
        std::sort(words.begin(), words.end());
        words.erase(std::unique(words.begin(), words.end()), words.end());
    }
    WordSet(const WordSet &) = delete;
    WordSet &operator=(const WordSet &) = delete;

    qsizetype size() const { return qsizetype(words.size()); }
    bool isEmpty() const { return words.empty(); }
};

double wordContainment(const WordSet &a, const WordSet &b)
{
    qsizetype shared = 0;
    auto i = a.words.begin();
    auto j = b.words.begin();
    while (i != a.words.end() && j != b.words.end()) {
        if (*i < *j) {
            ++i;
        } else if (*j < *i) {
            ++j;
        } else {
            ++shared;
            ++i;
            ++j;
        }
    }
    return double(shared) / double(std::min(a.size(), b.size()));
}

bool isFinite(const TranscriptSegment &segment)
{
    return std::isfinite(segment.start) && std::isfinite(segment.end);
}

} // namespace

QSet<QString> SegmentMerger::tokenize(const QString &text)
{
    QSet<QString> tokens;
    const QString lowered = text.toLower();
    forEachWord(lowered, [&](QStringView word) { tokens.insert(word.toString()); });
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

    // System segments by start, with the greatest end so far, so each microphone
    // segment visits only the stretch that can overlap it; segments whose times are
    // not finite are checked against every microphone segment.
    std::vector<qsizetype> byStart;
    std::vector<qsizetype> unordered;
    byStart.reserve(size_t(system.size()));
    for (qsizetype s = 0; s < system.size(); ++s)
        (isFinite(system[s]) ? byStart : unordered).push_back(s);
    std::stable_sort(byStart.begin(), byStart.end(),
                     [&](qsizetype a, qsizetype b) { return system[a].start < system[b].start; });
    std::vector<double> greatestEnd(byStart.size());
    for (size_t i = 0; i < byStart.size(); ++i)
        greatestEnd[i] =
            std::max(i ? greatestEnd[i - 1] : system[byStart[i]].end, system[byStart[i]].end);

    std::vector<std::unique_ptr<WordSet>> systemWords(size_t(system.size()));
    const auto systemWordsAt = [&](qsizetype s) -> const WordSet & {
        auto &words = systemWords[size_t(s)];
        if (!words)
            words = std::make_unique<WordSet>(system[s].text);
        return *words;
    };

    std::vector<bool> micDropped(size_t(mic.size())), systemDropped(size_t(system.size()));
    std::vector<qsizetype> candidates;
    for (qsizetype m = 0; m < mic.size(); ++m) {
        const TranscriptSegment &segment = mic[m];
        // Overlap needs start - w < other end + w and end + w > other start - w; the
        // same rounded sums bound both searches, so no overlapping pair is missed.
        candidates.clear();
        if (isFinite(segment)) {
            const double latestStart = segment.end + overlapWidening;
            const double earliestEnd = segment.start - overlapWidening;
            const auto first =
                std::partition_point(greatestEnd.begin(), greatestEnd.end(), [&](double end) {
                    return !(end + overlapWidening > earliestEnd);
                });
            const auto last =
                std::partition_point(byStart.begin(), byStart.end(), [&](qsizetype s) {
                    return system[s].start - overlapWidening < latestStart;
                });
            for (auto it = byStart.begin() + (first - greatestEnd.begin()); it < last; ++it)
                candidates.push_back(*it);
            candidates.insert(candidates.end(), unordered.begin(), unordered.end());
            std::sort(candidates.begin(), candidates.end());
        } else {
            candidates.resize(size_t(system.size()));
            for (qsizetype s = 0; s < system.size(); ++s)
                candidates[size_t(s)] = s;
        }

        std::optional<WordSet> micWords;
        std::optional<bool> isYou;
        for (const qsizetype s : candidates) {
            if (systemDropped[size_t(s)] || !temporallyOverlap(segment, system[s]))
                continue;
            if (!micWords)
                micWords.emplace(segment.text);
            if (micWords->isEmpty())
                break;
            const WordSet &systemWordSet = systemWordsAt(s);
            if (systemWordSet.isEmpty()
                || wordContainment(*micWords, systemWordSet) < containmentThreshold)
                continue;
            if (!isYou)
                isYou = micLabelFor && micLabelFor(segment) == TranscriptSegment::SpeakerLabel::you;
            // The same speech heard on both tracks: keep the user's own words on the
            // microphone, otherwise the fuller of the two.
            if (!*isYou && systemWordSet.size() >= micWords->size()) {
                micDropped[size_t(m)] = true;
                break;
            }
            systemDropped[size_t(s)] = true;
        }
    }

    Survivors survivors;
    for (qsizetype m = 0; m < mic.size(); ++m) {
        if (!micDropped[size_t(m)])
            survivors.mic.append(mic[m]);
    }
    for (qsizetype s = 0; s < system.size(); ++s) {
        if (!systemDropped[size_t(s)])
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
