/*
 * Turns meetings, webhook registrations and errors into JSON bodies, and reads the registration
 * request. Meetings have two routes to the same bytes: toJson() builds a QJsonObject, while
 * encoded() appends text directly and join() wraps the pieces into a list. A change to a field,
 * its key or its date format therefore has to be made in both. A date that cannot be written makes
 * the whole meeting, and any list holding it, come back as nothing.
 */
#include "api/ApiBodies.h"

#include "base/Iso8601.h"
#include "base/JsonWriter.h"
#include "base/Uuid.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

namespace quenrow {

namespace {

// An invalid date leaves the object untouched and returns false, which the callers turn into a
// failure of the whole body.
bool insertDate(QJsonObject &object, const QString &key, const QDateTime &date)
{
    if (!date.isValid())
        return false;
    object.insert(key, Iso8601::format(date));
    return true;
}

// Writes the key, the date in UTC to whole seconds, and a trailing comma. The spelling has to
// agree with Iso8601::format(), which insertDate() uses.
bool appendDate(QByteArray &out, const char *key, const QDateTime &date)
{
    if (!date.isValid())
        return false;
    const QDateTime utc = date.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    // The longest key used here, "transcribedAt", makes 39 characters with a four-digit year, plus
    // the closing null. A longer key needs this size checked again.
    char text[48];
    const int length =
        std::snprintf(text, sizeof text, "\"%s\":\"%04d-%02d-%02dT%02d:%02d:%02dZ\",", key,
                      d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
    // snprintf returns the length it needed, so a value of the buffer's size or more means the
    // text was cut; nothing is appended then.
    if (length < 0 || size_t(length) >= sizeof text)
        return false;
    out.append(text, length);
    return true;
}

// Only the value is escaped, so `key` must be a plain literal. The trailing comma is left for the
// caller to deal with.
void appendString(QByteArray &out, const char *key, const QString &value)
{
    out += '"';
    out += key;
    out += "\":";
    out += JsonWriter::quoted(value);
    out += ',';
}

} // namespace

MeetingDTO MeetingDTO::from(const Meeting &meeting)
{
    // The values follow the order in which the fields are declared. Several neighbours share a
    // type, so a swapped pair would still compile.
    return {meeting.id,
            meeting.title,
            meeting.startedAt,
            meeting.endedAt,
            meeting.calendarEventId,
            meeting.transcribedAt,
            meeting.transcriptEngine,
            meeting.transcribedAt.has_value()};
}

std::optional<QJsonObject> MeetingDTO::toJson() const
{
    QJsonObject object {
        {QStringLiteral("hasTranscript"), hasTranscript},
        {QStringLiteral("id"), Uuid::toString(id)},
        {QStringLiteral("title"), title},
    };
    if (!insertDate(object, QStringLiteral("startedAt"), startedAt))
        return std::nullopt;
    if (endedAt && !insertDate(object, QStringLiteral("endedAt"), *endedAt))
        return std::nullopt;
    if (transcribedAt && !insertDate(object, QStringLiteral("transcribedAt"), *transcribedAt))
        return std::nullopt;
    // An absent optional leaves its key out; it is not written as null.
    if (calendarEventId)
        object.insert(QStringLiteral("calendarEventId"), *calendarEventId);
    if (transcriptEngine)
        object.insert(QStringLiteral("transcriptEngine"), *transcriptEngine);
    return object;
}

std::optional<QJsonObject> MeetingListResponse::toJson() const
{
    QJsonArray array;
    for (const MeetingDTO &meeting : meetings) {
        const auto object = meeting.toJson();
        if (!object)
            return std::nullopt;
        array.append(*object);
    }
    return QJsonObject {{QStringLiteral("meetings"), array}};
}

std::optional<QByteArray> MeetingDTO::encoded() const
{
    QByteArray out;
    out.reserve(320);
    // Keys in sorted order, as the writer puts them.
    out += '{';
    // A new field has to go in at its sorted place, or the bytes stop matching the compact
    // writer's output for toJson().
    if (calendarEventId)
        appendString(out, "calendarEventId", *calendarEventId);
    if (endedAt && !appendDate(out, "endedAt", *endedAt))
        return std::nullopt;
    out += hasTranscript ? "\"hasTranscript\":true," : "\"hasTranscript\":false,";
    appendString(out, "id", Uuid::toString(id));
    if (!appendDate(out, "startedAt", startedAt))
        return std::nullopt;
    appendString(out, "title", title);
    if (transcribedAt && !appendDate(out, "transcribedAt", *transcribedAt))
        return std::nullopt;
    if (transcriptEngine)
        appendString(out, "transcriptEngine", *transcriptEngine);
    // Each field ends in a comma and several are written unconditionally, so the last byte here is
    // a comma, which becomes the closing brace.
    out.back() = '}';
    return out;
}

// The pieces are inserted unchecked, so each must already be a complete JSON object.
QByteArray MeetingListResponse::join(const QList<QByteArray> &encodedMeetings)
{
    // The wrapper takes 15 bytes and each meeting one more for its comma, so the appends below fit
    // in a single allocation.
    qsizetype size = 16;
    for (const QByteArray &meeting : encodedMeetings)
        size += meeting.size() + 1;
    QByteArray out;
    out.reserve(size);
    out += "{\"meetings\":[";
    for (const QByteArray &meeting : encodedMeetings) {
        out += meeting;
        out += ',';
    }
    // With no meetings there is no comma to remove, and chopping would take the opening bracket;
    // the result is {"meetings":[]}.
    if (!encodedMeetings.isEmpty())
        out.chop(1);
    out += "]}";
    return out;
}

std::optional<QByteArray> MeetingListResponse::encoded() const
{
    QList<QByteArray> parts;
    parts.reserve(meetings.size());
    for (const MeetingDTO &meeting : meetings) {
        auto part = meeting.encoded();
        if (!part)
            return std::nullopt;
        parts << std::move(*part);
    }
    return join(parts);
}

QJsonObject WebhookRegisterResponse::toJson() const
{
    return {
        {QStringLiteral("consumerId"), Uuid::toString(consumerId)},
        {QStringLiteral("url"), url.toString()},
    };
}

QJsonObject ErrorBody::toJson() const
{
    QJsonObject object {{QStringLiteral("error"), error}};
    if (message)
        object.insert(QStringLiteral("message"), *message);
    return object;
}

// Malformed JSON gives a null document, and a missing "url" an undefined value, so both fail the
// type checks. The text is kept as it was sent, beside its parsed form.
std::optional<WebhookRegisterInput> WebhookRegisterInput::decode(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue url = document.object().value(QLatin1String("url"));
    if (!url.isString())
        return std::nullopt;
    const QString text = url.toString();
    // StrictMode rejects text such as a URL with a bare space, which the default mode would
    // repair.
    const QUrl parsed(text, QUrl::StrictMode);
    if (text.isEmpty() || !parsed.isValid())
        return std::nullopt;
    return WebhookRegisterInput {text, parsed};
}

ApiResponse jsonResponse(const QJsonObject &body, int status)
{
    return {status, {{"Content-Type", "application/json"}}, JsonWriter::compact(body)};
}

// Our writer cannot fail on these bodies, so no hand-built fallback is needed.
ApiResponse errorResponse(const QString &code, const std::optional<QString> &message, int status)
{
    return jsonResponse(ErrorBody {code, message}.toJson(), status);
}

// Without a message the body is just {"error":"unauthorized"}; badRequest() adds a "message" key.
ApiResponse unauthorized()
{
    return errorResponse(QStringLiteral("unauthorized"), std::nullopt, 401);
}

ApiResponse notFound()
{
    return errorResponse(QStringLiteral("not_found"), std::nullopt, 404);
}

ApiResponse badRequest(const QString &message)
{
    return errorResponse(QStringLiteral("bad_request"), message, 400);
}

} // namespace quenrow
