/*
 * Converts a meeting to and from the JSON object stored as its record. Reading goes from decode()
 * to fromJson(), where a Reader fetches the fields and keeps the first failure, which is checked
 * once at the end. Writing goes through toJson() and encoded(), using the same keys. isEncodable()
 * belongs before writing, since toJson() formats dates without checking them.
 */
#include "meetings/Meeting.h"

#include "base/Iso8601.h"
#include "base/JsonWriter.h"
#include "base/Uuid.h"
#include "platform/paths/DataFolders.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quenrow {

namespace {

// Reading and writing share these names; changing one makes records already on disk fail to decode
// or lose an optional field.
const QString keyId = QStringLiteral("id");
const QString keyTitle = QStringLiteral("title");
const QString keyStartedAt = QStringLiteral("startedAt");
const QString keyEndedAt = QStringLiteral("endedAt");
const QString keyCalendarEventId = QStringLiteral("calendarEventId");
const QString keyTranscribedAt = QStringLiteral("transcribedAt");
const QString keyTranscriptEngine = QStringLiteral("transcriptEngine");
const QString keyNotes = QStringLiteral("notes");
const QString keyDeliveredTo = QStringLiteral("deliveredTo");

using DecodeResult = Result<Meeting, Meeting::DecodeError>;

Meeting::DecodeError error(MeetingDecodeError code, const QString &key)
{
    return {code, key, {}};
}

// Reads the fields of one object, remembering the first thing that is wrong.
class Reader
{
public:
    explicit Reader(const QJsonObject &object)
        : m_object(object)
    { }

    // Getters still return a value after a failure, usually an empty one, so nothing read may be
    // used until this is known to be unset.
    std::optional<Meeting::DecodeError> failure;

    // Null counts as missing. An empty string is accepted, and a wrong type yields an empty string
    // along with the failure.
    QString requiredString(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull())
            fail(MeetingDecodeError::missingKey, key);
        else if (!value.isString())
            fail(MeetingDecodeError::wrongType, key);
        return value.toString();
    }

    // A missing key and an explicit null both mean no value; any other non-string is a failure,
    // not an absence.
    std::optional<QString> optionalString(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString()) {
            fail(MeetingDecodeError::wrongType, key);
            return std::nullopt;
        }
        return value.toString();
    }

    QDateTime requiredDate(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull()) {
            fail(MeetingDecodeError::missingKey, key);
            return {};
        }
        return date(value, key);
    }

    std::optional<QDateTime> optionalDate(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        return date(value, key);
    }

    // One element that is not a string rejects the whole list: ["a", 1] gives wrongType and an
    // empty list, while [] is valid.
    QStringList requiredStringList(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull()) {
            fail(MeetingDecodeError::missingKey, key);
            return {};
        }
        if (!value.isArray()) {
            fail(MeetingDecodeError::wrongType, key);
            return {};
        }
        QStringList list;
        for (const QJsonValue element : value.toArray()) {
            if (!element.isString()) {
                fail(MeetingDecodeError::wrongType, key);
                return {};
            }
            list.append(element.toString());
        }
        return list;
    }

    QUuid requiredUuid(const QString &key)
    {
        const QString text = requiredString(key);
        // True after a failure on an earlier key as well; stopping then loses nothing, because
        // only the first failure is kept.
        if (failure)
            return {};
        const auto uuid = Uuid::parse(text);
        if (!uuid) {
            fail(MeetingDecodeError::invalidId, key);
            return {};
        }
        return *uuid;
    }

private:
    QDateTime date(const QJsonValue &value, const QString &key)
    {
        if (!value.isString()) {
            fail(MeetingDecodeError::wrongType, key);
            return {};
        }
        const auto parsed = Iso8601::parse(value.toString());
        if (!parsed) {
            fail(MeetingDecodeError::invalidDate, key);
            return {};
        }
        return *parsed;
    }

    void fail(MeetingDecodeError code, const QString &key)
    {
        // Later failures are often side effects or further defects; keeping the first makes the
        // reported key follow the reading order in fromJson().
        if (!failure)
            failure = error(code, key);
    }

    // A reference, so the object must outlive the reader.
    const QJsonObject &m_object;
};

// Tests by round trip: a valid date can still format to text that the parser refuses, and such a
// record could not be read back.
bool writable(const QDateTime &date)
{
    return date.isValid() && Iso8601::parse(Iso8601::format(date)).has_value();
}

} // namespace

QString Meeting::DecodeError::description() const
{
    switch (code) {
    case MeetingDecodeError::notJson:
        return QStringLiteral("not valid JSON (%1)").arg(detail);
    case MeetingDecodeError::notAnObject:
        return QStringLiteral("not a JSON object");
    case MeetingDecodeError::missingKey:
        return QStringLiteral("missing \"%1\"").arg(key);
    case MeetingDecodeError::wrongType:
        return QStringLiteral("\"%1\" has the wrong type").arg(key);
    case MeetingDecodeError::invalidId:
        return QStringLiteral("\"%1\" is not a UUID").arg(key);
    case MeetingDecodeError::invalidDate:
        return QStringLiteral("\"%1\" is not an ISO-8601 date with whole seconds").arg(key);
    }
    // Reached only if code holds a value outside the enumerators. With no default label, compilers
    // can warn when a new enumerator lacks a case.
    return {};
}

QString Meeting::directory() const
{
    return DataFolders::recordingsDirectory(id);
}

QString Meeting::metadataURL() const
{
    return directory() + QStringLiteral("/meeting.json");
}

QString Meeting::transcriptURL() const
{
    return directory() + QStringLiteral("/transcript.json");
}

bool Meeting::isEncodable() const
{
    const auto optionalWritable = [](const std::optional<QDateTime> &date) {
        // An absent date is fine because toJson() leaves its key out.
        return !date || writable(*date);
    };
    return writable(startedAt) && optionalWritable(endedAt) && optionalWritable(transcribedAt);
}

// Empty optionals are omitted instead of written as null. The title, notes and delivery list are
// written even when empty, because fromJson() requires their keys.
QJsonObject Meeting::toJson() const
{
    QJsonObject object;
    object.insert(keyId, Uuid::toString(id));
    object.insert(keyTitle, title);
    object.insert(keyStartedAt, Iso8601::format(startedAt));
    if (endedAt)
        object.insert(keyEndedAt, Iso8601::format(*endedAt));
    if (calendarEventId)
        object.insert(keyCalendarEventId, *calendarEventId);
    if (transcribedAt)
        object.insert(keyTranscribedAt, Iso8601::format(*transcribedAt));
    if (transcriptEngine)
        object.insert(keyTranscriptEngine, *transcriptEngine);
    object.insert(keyNotes, notes);
    object.insert(keyDeliveredTo, QJsonArray::fromStringList(deliveredTo));
    return object;
}

QByteArray Meeting::encoded() const
{
    return JsonWriter::pretty(toJson());
}

// Every field is read even after a failure, and the order here decides which one is reported: with
// title missing and startedAt malformed, the error names title. Unknown keys are ignored, so they
// vanish when the record is saved again.
DecodeResult Meeting::fromJson(const QJsonObject &object)
{
    Reader reader(object);
    Meeting meeting;
    meeting.id = reader.requiredUuid(keyId);
    meeting.title = reader.requiredString(keyTitle);
    meeting.startedAt = reader.requiredDate(keyStartedAt);
    meeting.endedAt = reader.optionalDate(keyEndedAt);
    meeting.calendarEventId = reader.optionalString(keyCalendarEventId);
    meeting.transcribedAt = reader.optionalDate(keyTranscribedAt);
    meeting.transcriptEngine = reader.optionalString(keyTranscriptEngine);
    meeting.notes = reader.requiredString(keyNotes);
    meeting.deliveredTo = reader.requiredStringList(keyDeliveredTo);
    if (reader.failure)
        return Failure {*reader.failure};
    return meeting;
}

DecodeResult Meeting::decode(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Failure {DecodeError {MeetingDecodeError::notJson, {}, parseError.errorString()}};
    // Valid JSON of another shape, such as [], ends here as notAnObject, not notJson.
    if (!document.isObject())
        return Failure {error(MeetingDecodeError::notAnObject, {})};
    return fromJson(document.object());
}

} // namespace quenrow
