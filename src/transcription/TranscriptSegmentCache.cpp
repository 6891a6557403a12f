/*
 * Keeps the live transcript's progress on both tracks as JSON in the meeting's folder and folds
 * newly recognised segments into it. Loading runs from the file's bytes through decode() and the
 * track and segment readers; a failure to read or decode ends in an empty cache. Saving goes
 * through encoded(), whose hand-written text has to stay in step with toJson() and with the keys
 * that decoding looks up. mergeDelta() does no I/O: it takes a track state and returns a new one,
 * comparing words to recognise speech that was transcribed twice.
 */
#include "transcription/TranscriptSegmentCache.h"

#include "base/AtomicFile.h"
#include "base/FileSystemError.h"
#include "base/JsonWriter.h"
#include "base/Logging.h"
#include "base/Uuid.h"
#include "platform/paths/DataFolders.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcSegmentCache, "TranscriptSegmentCache")

const QString TranscriptSegmentCache::fileName = QStringLiteral("transcript-cache.json");

namespace {

// CompactEncoder spells these keys out again as literals. A required key changed in only one of
// the two places makes decode() reject what encoded() writes; an optional one would read back as
// none.
const QString keySchemaVersion = QStringLiteral("schemaVersion");
const QString keyMeetingId = QStringLiteral("meetingId");
const QString keyMic = QStringLiteral("mic");
const QString keySystem = QStringLiteral("system");
const QString keySeed = QStringLiteral("seedStartDataByte");
const QString keyProcessed = QStringLiteral("processedDataBytes");
const QString keyInspected = QStringLiteral("inspectedDataBytes");
const QString keyUnresolved = QStringLiteral("unresolvedASRStartDataByte");
const QString keyLastMaxEnd = QStringLiteral("lastMaxEnd");
const QString keySegments = QStringLiteral("segments");

QString missingKey(const QString &key)
{
    return u'"' + key + QStringLiteral("\" is missing");
}

QString wrongKind(const QString &key, const char *expected)
{
    return u'"' + key + QStringLiteral("\" is not ") + QLatin1String(expected);
}

// JSON numbers are doubles: a position must be a whole, non-negative number below 2^64.
std::optional<quint64> wholePosition(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Written as a negated >= so that NaN fails too. At 2^64 and above the conversion to quint64
    // would be undefined. The trunc comparison turns away fractions such as 12.5.
    if (!(number >= 0.0) || number >= 18446744073709551616.0 || std::trunc(number) != number)
        return std::nullopt;
    const qint64 exact = value.toInteger(-1);
    return exact >= 0 ? quint64(exact) : quint64(number);
}

// Success has two forms: an empty optional for a missing or null key, and a position. A key
// holding anything else, such as -1 or a string, is a failure and not an absent position.
Result<std::optional<quint64>, QString> optionalPosition(const QJsonObject &object,
                                                         const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<quint64> {};
    const auto position = wholePosition(value);
    if (!position)
        return Failure {wrongKind(key, "a data-byte position")};
    return std::optional<quint64> {*position};
}

Result<quint64, QString> requiredPosition(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return Failure {missingKey(key)};
    const auto position = wholePosition(value);
    if (!position)
        return Failure {wrongKind(key, "a data-byte position")};
    return *position;
}

// encoded() asks this of both tracks before writing anything, because JSON has no form for NaN or
// infinity and CompactEncoder cannot report a failure midway.
bool isWritable(const TranscriptSegmentCache::TrackState &state)
{
    if (!std::isfinite(state.lastMaxEnd))
        return false;
    return std::all_of(state.segments.cbegin(), state.segments.cend(), [](const auto &segment) {
        return std::isfinite(segment.start) && std::isfinite(segment.end)
            && std::isfinite(segment.confidence);
    });
}

// Both limits are inclusive. Three words against four still pass (0.75), two against three do not
// (about 0.67).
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

// Walks the text one grapheme cluster at a time and closes the current word at anything that is
// not a word character. "Let's go, OK?" gives let, s, go, ok: an apostrophe splits just as a space
// does.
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
        // toNextBoundary() answers -1 when no boundary is left. Taking the rest of the text keeps
        // start moving forward, so the loop ends.
        if (next <= start)
            next = lower.size();
        const QStringView cluster = QStringView(lower).mid(start, next - start);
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

// Tries each offset at which the needle still fits: two words in a list of three are compared at
// offsets 0 and 1. Whole words are compared, so "art" is not found in "start".
bool TranscriptSegmentCache::containsContiguousWords(const QStringList &needle,
                                                     const QStringList &haystack)
{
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
    // The later start minus the earlier end: 0–2 s against 2.5–4 s gives 0.5. Overlapping segments
    // give a negative gap, which passes.
    const double gap = std::max(a.start, b.start) - std::min(a.end, b.end);
    if (gap > duplicateGapSeconds) // a gap that is not a number passes
        return false;
    const QStringList wordsA = normalizedWords(a.text);
    const QStringList wordsB = normalizedWords(b.text);
    // Text without words, such as "...", matches nothing; two such segments would otherwise
    // compare equal just below.
    if (wordsA.isEmpty() || wordsB.isEmpty())
        return false;
    if (wordsA == wordsB)
        return true;
    const qsizetype shorter = std::min(wordsA.size(), wordsB.size());
    const qsizetype longer = std::max(wordsA.size(), wordsB.size());
    if (double(shorter) / double(longer) < duplicateWordRatio)
        return false;
    // Either segment may be the longer one; a needle longer than its haystack fails at once.
    return containsContiguousWords(wordsA, wordsB) || containsContiguousWords(wordsB, wordsA);
}

// Leaves `into` untouched and builds a new state. With replacingAudioFrom at 10, an earlier "ship
// on friday" at 8–11 s is dropped when the added list holds "we ship on friday" at 8.5–12 s: it
// ends after 10, the two overlap, and its three words are a run within the other's four. Repeats
// within the added list itself are not looked for.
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
        // An earlier segment ending at or before replacingAudioFrom is kept whatever it says.
        // Lying in the replaced range is not enough to be dropped either: speech that no added
        // segment repeats stays.
        const bool repeated = earlier.end > replacingAudioFrom
            && std::any_of(adding.cbegin(), adding.cend(), [&earlier](const auto &added) {
                                  return isLikelyDuplicate(earlier, added);
                              });
        if (!repeated)
            merged.segments.append(earlier);
    }
    merged.segments.append(adding);
    // Stable, with the added segments at the back: where starts are equal, the earlier segment
    // stays ahead.
    std::stable_sort(merged.segments.begin(), merged.segments.end(),
                     TranscriptSegment::startsBefore);

    // Computed afresh because a dropped segment may have held the maximum: when one ending at 15 s
    // gives way to one ending at 13 s, the value can fall to 13. front() exists because `adding`
    // was not empty.
    merged.lastMaxEnd = merged.segments.front().end;
    for (const auto &segment : std::as_const(merged.segments))
        merged.lastMaxEnd = std::max(merged.lastMaxEnd, segment.end);
    return merged;
}

QJsonObject TranscriptSegmentCache::TrackState::toJson() const
{
    QJsonObject object;
    object.insert(keyInspected, qint64(inspectedDataBytes));
    object.insert(keyLastMaxEnd, lastMaxEnd);
    object.insert(keyProcessed, qint64(processedDataBytes));
    if (seedStartDataByte)
        object.insert(keySeed, qint64(*seedStartDataByte));
    QJsonArray list;
    for (const auto &segment : segments)
        list.append(segment.toJson());
    object.insert(keySegments, list);
    if (unresolvedASRStartDataByte)
        object.insert(keyUnresolved, qint64(*unresolvedASRStartDataByte));
    return object;
}

// Stops at the first problem, so no half-read state gets out. lastMaxEnd and the order of the
// segments are taken as stored; neither is worked out again here.
Result<TranscriptSegmentCache::TrackState, QString>
TranscriptSegmentCache::TrackState::fromJson(const QJsonObject &object)
{
    TrackState state;
    auto seed = optionalPosition(object, keySeed);
    if (!seed)
        return Failure {seed.error()};
    state.seedStartDataByte = seed.value();
    auto unresolved = optionalPosition(object, keyUnresolved);
    if (!unresolved)
        return Failure {unresolved.error()};
    state.unresolvedASRStartDataByte = unresolved.value();
    auto processed = requiredPosition(object, keyProcessed);
    if (!processed)
        return Failure {processed.error()};
    state.processedDataBytes = processed.value();
    auto inspected = requiredPosition(object, keyInspected);
    if (!inspected)
        return Failure {inspected.error()};
    state.inspectedDataBytes = inspected.value();

    const QJsonValue lastMaxEnd = object.value(keyLastMaxEnd);
    if (lastMaxEnd.isUndefined() || lastMaxEnd.isNull())
        return Failure {missingKey(keyLastMaxEnd)};
    if (!lastMaxEnd.isDouble())
        return Failure {wrongKind(keyLastMaxEnd, "a number")};
    state.lastMaxEnd = lastMaxEnd.toDouble();

    const QJsonValue segments = object.value(keySegments);
    if (segments.isUndefined() || segments.isNull())
        return Failure {missingKey(keySegments)};
    if (!segments.isArray())
        return Failure {wrongKind(keySegments, "an array")};
    for (const QJsonValue &entry : segments.toArray()) {
        if (!entry.isObject())
            return Failure {QStringLiteral("a segment is not an object")};
        auto segment = TranscriptSegment::fromJson(entry.toObject());
        if (!segment)
            return Failure {segment.error()};
        state.segments.append(segment.value());
    }
    return state;
}

TranscriptSegmentCache TranscriptSegmentCache::empty(const QUuid &meetingId)
{
    TranscriptSegmentCache cache;
    cache.meetingId = meetingId;
    return cache;
}

QString TranscriptSegmentCache::cacheURL(const QUuid &meetingId)
{
    return DataFolders::recordingsDirectory(meetingId) + u'/' + fileName;
}

namespace {

// The same bytes JsonWriter::compact() makes of toJson(), written straight out: a cache
// is saved after every refresh, and building JSON objects first costs several times more.
class CompactEncoder
{
public:
    // The keys must stay in sorted order: "seedStartDataByte" precedes "segments" because 'e'
    // sorts before 'g'. Each optional key brings its own leading comma, so leaving it out leaves
    // no stray one. A field added to TrackState has to be added here as well as in toJson() and
    // fromJson().
    void track(const TranscriptSegmentCache::TrackState &state)
    {
        m_out += "{\"inspectedDataBytes\":";
        m_out += QByteArray::number(state.inspectedDataBytes);
        m_out += ",\"lastMaxEnd\":";
        m_out += JsonWriter::number(state.lastMaxEnd);
        m_out += ",\"processedDataBytes\":";
        m_out += QByteArray::number(state.processedDataBytes);
        if (state.seedStartDataByte) {
            m_out += ",\"seedStartDataByte\":";
            m_out += QByteArray::number(*state.seedStartDataByte);
        }
        m_out += ",\"segments\":[";
        bool first = true;
        for (const auto &segment : state.segments) {
            if (!first)
                m_out += ',';
            first = false;
            // this-> is needed: inside the loop the plain name means the loop variable, not the
            // method.
            this->segment(segment);
        }
        m_out += ']';
        if (state.unresolvedASRStartDataByte) {
            m_out += ",\"unresolvedASRStartDataByte\":";
            m_out += QByteArray::number(*state.unresolvedASRStartDataByte);
        }
        m_out += '}';
    }

    QByteArray &out() { return m_out; }

private:
    // Only the text is escaped. The raw values of label and track go between the quotes as they
    // are, so they have to stay Latin-1 and free of characters JSON would escape.
    void segment(const TranscriptSegment &segment)
    {
        // A float's shortest text, read back as a double, as the segment's JSON form has it.
        char buffer[64];
        // to_chars() adds no terminator and strtod() needs one, so the size given leaves a byte
        // for it. For 0.9f the text is "0.9" and the number written 0.9, where widening the float
        // directly would give about 0.89999998.
        const auto end = std::to_chars(buffer, buffer + sizeof buffer - 1, segment.confidence).ptr;
        *end = '\0';
        m_out += "{\"confidence\":";
        m_out += JsonWriter::number(std::strtod(buffer, nullptr));
        m_out += ",\"end\":";
        m_out += JsonWriter::number(segment.end);
        if (segment.speakerLabel) {
            m_out += ",\"speakerLabel\":\"";
            m_out += TranscriptSegment::rawValue(*segment.speakerLabel).toLatin1();
            m_out += '"';
        }
        m_out += ",\"start\":";
        m_out += JsonWriter::number(segment.start);
        m_out += ",\"text\":";
        m_out += JsonWriter::quoted(segment.text);
        m_out += ",\"track\":\"";
        m_out += TranscriptSegment::rawValue(segment.track).toLatin1();
        m_out += "\"}";
    }

    QByteArray m_out;
};

} // namespace

Result<QByteArray, QString> TranscriptSegmentCache::encoded() const
{
    if (!isWritable(mic) || !isWritable(system))
        return Failure {QStringLiteral("a time or confidence is not a finite number")};
    CompactEncoder encoder;
    encoder.out().reserve(256 + 160 * (mic.segments.size() + system.segments.size()));
    encoder.out() += "{\"meetingId\":\"";
    encoder.out() += Uuid::toString(meetingId).toLatin1();
    encoder.out() += "\",\"mic\":";
    encoder.track(mic);
    encoder.out() += ",\"schemaVersion\":";
    encoder.out() += QByteArray::number(schemaVersion);
    encoder.out() += ",\"system\":";
    encoder.track(system);
    encoder.out() += '}';
    return std::move(encoder.out());
}

QJsonObject TranscriptSegmentCache::toJson() const
{
    QJsonObject object;
    object.insert(keyMeetingId, Uuid::toString(meetingId));
    object.insert(keyMic, mic.toJson());
    object.insert(keySchemaVersion, schemaVersion);
    object.insert(keySystem, system.toJson());
    return object;
}

// Reads the version without comparing it to the current one; load() does that. As the layout is
// checked strictly here, a file of another version that lacks a required key fails as undecodable
// before its version is compared.
Result<TranscriptSegmentCache, QString> TranscriptSegmentCache::decode(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Failure {parseError.errorString() + QStringLiteral(" at offset ")
                        + QString::number(parseError.offset)};
    if (!document.isObject())
        return Failure {QStringLiteral("the document is not an object")};
    const QJsonObject object = document.object();

    TranscriptSegmentCache cache;
    const QJsonValue version = object.value(keySchemaVersion);
    if (version.isUndefined() || version.isNull())
        return Failure {missingKey(keySchemaVersion)};
    if (!version.isDouble() || version.toDouble() != std::trunc(version.toDouble()))
        return Failure {wrongKind(keySchemaVersion, "a whole number")};
    // A whole number too large for int becomes -1, which load() then turns away as a version
    // mismatch.
    cache.schemaVersion = version.toInt(-1);

    const QJsonValue id = object.value(keyMeetingId);
    if (id.isUndefined() || id.isNull())
        return Failure {missingKey(keyMeetingId)};
    const auto parsedId = id.isString() ? Uuid::parse(id.toString()) : std::nullopt;
    if (!parsedId)
        return Failure {wrongKind(keyMeetingId, "a UUID")};
    cache.meetingId = *parsedId;

    for (const auto &[key, track] :
         {std::pair {&keyMic, &cache.mic}, std::pair {&keySystem, &cache.system}}) {
        const QJsonValue value = object.value(*key);
        if (value.isUndefined() || value.isNull())
            return Failure {missingKey(*key)};
        if (!value.isObject())
            return Failure {wrongKind(*key, "an object")};
        auto state = TrackState::fromJson(value.toObject());
        if (!state)
            return Failure {state.error()};
        *track = state.value();
    }
    return cache;
}

TranscriptSegmentCache TranscriptSegmentCache::load(const QUuid &meetingId)
{
    // A read must not recreate the folder of a meeting deleted meanwhile.
    const QString path = DataFolders::recordingsDirectoryPath(meetingId) + u'/' + fileName;
    QFile file(path);
    if (!file.exists())
        return empty(meetingId);
    if (!file.open(QIODevice::ReadOnly)) {
        qCCritical(lcSegmentCache, "Cache load failed (%s); starting empty",
                   qUtf8Printable(file.errorString()));
        return empty(meetingId);
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got before an error, so only the file's error state tells a
    // broken read from a short file.
    if (file.error() != QFileDevice::NoError) {
        qCCritical(lcSegmentCache, "Cache load failed (%s); starting empty",
                   qUtf8Printable(file.errorString()));
        return empty(meetingId);
    }
    auto decoded = decode(bytes);
    if (!decoded) {
        qCCritical(lcSegmentCache, "Cache load failed (%s); starting empty",
                   qUtf8Printable(decoded.error()));
        return empty(meetingId);
    }
    // A well-formed file can still have another layout or belong to another meeting, and its byte
    // positions would then be applied to the wrong audio.
    if (decoded->schemaVersion != currentSchemaVersion || decoded->meetingId != meetingId) {
        qCInfo(lcSegmentCache, "Cache version/meeting mismatch, starting empty");
        return empty(meetingId);
    }
    return std::move(decoded).value();
}

// Turns the failures of encoding and writing, which arrive as Result values, into exceptions. The
// path comes first, so the folder may be created even when encoding then fails.
void TranscriptSegmentCache::saveThrowing() const
{
    const QString path = cacheURL(meetingId);
    // The whole document is built in memory before the file is touched, so a number that cannot be
    // encoded leaves the previous cache in place.
    auto bytes = encoded();
    if (!bytes)
        throw std::runtime_error(bytes.error().toStdString());
    if (auto written = AtomicFile::write(path, bytes.value()); !written)
        throw std::runtime_error(written.error().description().toStdString());
}

} // namespace quenrow
