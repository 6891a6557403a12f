/*
 * Converts a transcript to and from JSON bytes and puts the encoded form on disk. write() goes
 * through encoded(), whose checks therefore come before any file access, and decode() reads the
 * same keys back, stopping at the first member it cannot accept. Both directions return failures
 * as text in a Result. Neither checks that the segments ascend by start; they keep the order they
 * are given.
 */
#include "transcription/MeetingTranscript.h"

#include "base/AtomicFile.h"
#include "base/Iso8601.h"
#include "base/JsonWriter.h"
#include "base/Uuid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace quenrow {

const QString MeetingTranscript::engineName = QStringLiteral("parakeet-tdt-0.6b-v3");

namespace {

const QString keyFormatVersion = QStringLiteral("formatVersion");
const QString keyMeetingId = QStringLiteral("meetingId");
const QString keyStartedAt = QStringLiteral("startedAt");
const QString keyEndedAt = QStringLiteral("endedAt");
const QString keyCalendarEventId = QStringLiteral("calendarEventId");
const QString keySegments = QStringLiteral("segments");
const QString keyEngine = QStringLiteral("engine");

// Gives the error text for the first of start, end and confidence that is NaN or infinite, or
// nullopt when all three are finite. The index counts from 0, so a NaN start in the second segment
// is reported as segment 1.
std::optional<QString> unwritableNumber(const TranscriptSegment &segment, qsizetype index)
{
    const auto field = [index](const char *name) {
        return QStringLiteral("The transcript cannot be written: segment %1 has a %2 that is "
                              "not a finite number.")
            .arg(index)
            .arg(QLatin1String(name));
    };
    if (!std::isfinite(segment.start))
        return field("start");
    if (!std::isfinite(segment.end))
        return field("end");
    if (!std::isfinite(segment.confidence))
        return field("confidence");
    return std::nullopt;
}

Result<QDateTime, QString> requiredDate(const QJsonObject &object, const QString &key)
{
    // A missing key gives an undefined value, which is not a string, so absent, null and numeric
    // dates all fail here before the parser is reached.
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return Failure {QStringLiteral("missing or non-text \"%1\"").arg(key)};
    const auto date = Iso8601::parse(value.toString());
    if (!date)
        return Failure {QStringLiteral("\"%1\" is not an ISO-8601 date").arg(key)};
    return *date;
}

} // namespace

Result<QByteArray, QString> MeetingTranscript::encoded() const
{
    // A default-constructed transcript fails here, as its dates are invalid until set. decode()
    // demands both dates, so neither may be left out of the output.
    if (!startedAt.isValid() || !endedAt.isValid())
        return Failure {QStringLiteral("The transcript cannot be written: a date is invalid.")};
    QJsonArray segmentArray;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        // Tested before the segment is converted, while the index is at hand to name it; one bad
        // number ends the whole encoding.
        if (auto error = unwritableNumber(segments[i], i))
            return Failure {*error};
        segmentArray.append(segments[i].toJson());
    }
    // QJsonObject keeps its keys sorted by itself, so moving these inserts around does not change
    // the result.
    QJsonObject object;
    if (calendarEventId)
        object.insert(keyCalendarEventId, *calendarEventId);
    object.insert(keyEndedAt, Iso8601::format(endedAt));
    object.insert(keyEngine, engine);
    // An unset version is left out, not filled in with currentFormatVersion. A transcript decoded
    // without a version is thus encoded without one, and new transcripts carry a version only if
    // their creator sets it.
    if (formatVersion)
        object.insert(keyFormatVersion, *formatVersion);
    object.insert(keyMeetingId, Uuid::toString(meetingId));
    object.insert(keySegments, segmentArray);
    object.insert(keyStartedAt, Iso8601::format(startedAt));
    return JsonWriter::pretty(object);
}

Result<void, QString> MeetingTranscript::write(const QString &path) const
{
    // The encoding is completed in memory first, so a transcript that cannot be encoded never gets
    // as far as AtomicFile.
    auto bytes = encoded();
    if (!bytes)
        return Failure {bytes.error()};
    if (auto written = AtomicFile::write(path, *bytes); !written)
        return Failure {written.error().description()};
    return Success {};
}

// Checks one member after another and drops the partly filled transcript on the first failure.
// Keys it does not know are ignored, and the version is read but not compared with
// currentFormatVersion.
Result<MeetingTranscript, QString> MeetingTranscript::decode(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Failure {QStringLiteral("not valid JSON (%1)").arg(parseError.errorString())};
    if (!document.isObject())
        return Failure {QStringLiteral("not a JSON object")};
    const QJsonObject object = document.object();

    MeetingTranscript transcript;
    const QJsonValue version = object.value(keyFormatVersion);
    // Absent and null mean the same: the version stays unset.
    if (!version.isUndefined() && !version.isNull()) {
        const double number = version.toDouble(NAN);
        // A whole number written as 2.0 is accepted as 2, while 2.5 fails because truncation gives
        // 2. The limit of 1e9 lies below the largest 32-bit int, 2147483647, which keeps the cast
        // below within range.
        if (!version.isDouble() || number != std::trunc(number) || std::abs(number) > 1e9)
            return Failure {QStringLiteral("\"formatVersion\" is not an integer")};
        transcript.formatVersion = static_cast<int>(number);
    }

    // toString() gives an empty string for a missing or non-text member, so those cases and a
    // malformed id all end in the same message.
    const auto meetingId = Uuid::parse(object.value(keyMeetingId).toString());
    if (!meetingId)
        return Failure {QStringLiteral("missing or invalid \"meetingId\"")};
    transcript.meetingId = *meetingId;

    auto startedAt = requiredDate(object, keyStartedAt);
    if (!startedAt)
        return Failure {startedAt.error()};
    transcript.startedAt = *startedAt;
    auto endedAt = requiredDate(object, keyEndedAt);
    if (!endedAt)
        return Failure {endedAt.error()};
    transcript.endedAt = *endedAt;

    const QJsonValue calendarEventId = object.value(keyCalendarEventId);
    // Optional like the version, but a value of another type is an error, not treated as absent.
    // An empty string counts as present.
    if (!calendarEventId.isUndefined() && !calendarEventId.isNull()) {
        if (!calendarEventId.isString())
            return Failure {QStringLiteral("\"calendarEventId\" has the wrong type")};
        transcript.calendarEventId = calendarEventId.toString();
    }

    // The name is required but not compared with engineName, so a transcript naming another engine
    // still decodes.
    const QJsonValue engine = object.value(keyEngine);
    if (!engine.isString())
        return Failure {QStringLiteral("missing or non-text \"engine\"")};
    transcript.engine = engine.toString();

    const QJsonValue segments = object.value(keySegments);
    if (!segments.isArray())
        return Failure {QStringLiteral("missing or non-array \"segments\"")};
    for (const QJsonValue element : segments.toArray()) {
        if (!element.isObject())
            return Failure {QStringLiteral("a segment is not an object")};
        auto segment = TranscriptSegment::fromJson(element.toObject());
        // The count of segments appended so far is also this one's index from 0, since each
        // earlier element was either appended or ended the decoding. A fault in the third element
        // is reported as segment 2.
        if (!segment)
            return Failure {QStringLiteral("segment %1: %2")
                                .arg(transcript.segments.size())
                                .arg(segment.error())};
        transcript.segments.append(*segment);
    }
    return transcript;
}

} // namespace quenrow
