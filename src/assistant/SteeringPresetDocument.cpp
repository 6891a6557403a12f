/*
 * Converts the preset library between its records and its JSON bytes. encode() writes the text by
 * hand in a fixed key order. decode() works in two passes: it first checks the shape of the whole
 * document, then the version and the rules for each record, and returns a map only if everything
 * passes. Both kinds of failure leave as a SteeringPresetError, through malformed() for the shape
 * and invalid() for the rules.
 */
#include "assistant/SteeringPresetDocument.h"

#include "assistant/SteeringPresetError.h"
#include "assistant/SteeringPresetText.h"
#include "base/JsonWriter.h"
#include "base/Uuid.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quenrow {

namespace {

[[noreturn]] void malformed(const QString &detail)
{
    throw SteeringPresetError::other(QStringLiteral("The preset data is not in the expected "
                                                    "format: ")
                                     + detail);
}

[[noreturn]] void invalid()
{
    throw SteeringPresetError(SteeringPresetStoreError::invalidData);
}

} // namespace

QByteArray SteeringPresetDocument::encode(const SteeringPresetRecords &records)
{
    // Written directly in the form JsonWriter::compact gives the document (keys in
    // order, its string escaping), without building a JSON tree of the library.
    QByteArray out;
    // Only a guess to save reallocations, since the array grows if it is too small. A text of 100
    // UTF-16 units adds 64 + 150 = 214 bytes, which leaves some room for escapes and multi-byte
    // characters.
    qsizetype estimate = 64;
    for (const auto &[idText, record] : records)
        estimate += 64 + (record.text ? record.text->size() * 3 / 2 : 0);
    out.reserve(estimate);
    out += "{\"records\":[";
    bool first = true;
    for (const auto &[idText, record] : records) {
        if (!first)
            out += ',';
        first = false;
        // The id comes from the map key, not from the record, so the key must be the text of the
        // record's own id. The flag and the text are written as they stand, and decode() refuses a
        // record in which they disagree.
        out += record.deleted ? "{\"deleted\":true,\"id\":" : "{\"deleted\":false,\"id\":";
        out += JsonWriter::quoted(idText);
        if (record.text) {
            out += ",\"text\":";
            out += JsonWriter::quoted(*record.text);
        }
        out += '}';
    }
    out += "],\"version\":1}";
    return out;
}

SteeringPresetRecords SteeringPresetDocument::decode(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        malformed(error.errorString() + QStringLiteral(" at offset ")
                  + QString::number(error.offset));
    if (!document.isObject())
        malformed(QStringLiteral("the document is not an object"));
    const QJsonObject root = document.object();
    const QJsonValue version = root.value(QStringLiteral("version"));
    // toInteger() gives 0 for a number that is not whole, so a version of 1.5 is compared with 0
    // and rejected here.
    if (!version.isDouble() || version.toDouble() != double(version.toInteger()))
        malformed(QStringLiteral("\"version\" is missing or not an integer"));
    const QJsonValue recordsValue = root.value(QStringLiteral("records"));
    if (!recordsValue.isArray())
        malformed(QStringLiteral("\"records\" is missing or not an array"));

    // The whole shape first, as a decoder of the snapshot would read it.
    QList<SteeringPresetRecord> parsed;
    for (const QJsonValue &element : recordsValue.toArray()) {
        // An element that is not an object becomes an empty one, so these lookups are harmless and
        // the isObject() test below rejects it.
        const QJsonObject object = element.toObject();
        const QJsonValue id = object.value(QStringLiteral("id"));
        const QJsonValue deleted = object.value(QStringLiteral("deleted"));
        const QJsonValue text = object.value(QStringLiteral("text"));
        const std::optional<QUuid> uuid = id.isString() ? Uuid::parse(id.toString()) : std::nullopt;
        if (!element.isObject() || !uuid || !deleted.isBool()
            || !(text.isString() || text.isNull() || text.isUndefined()))
            malformed(QStringLiteral("a record lacks a valid \"id\", \"deleted\" or \"text\""));
        parsed.append({*uuid, text.isString() ? std::optional(text.toString()) : std::nullopt,
                       deleted.toBool()});
    }

    // Tested only after the shape, so another version reaches this point only if its records look
    // like these.
    if (version.toInteger() != 1)
        invalid();
    SteeringPresetRecords records;
    for (const SteeringPresetRecord &record : std::as_const(parsed)) {
        // A record with text must be live and its text valid; one without text must be marked
        // deleted.
        const bool consistent = record.text
            ? !record.deleted && SteeringPresetText::isValid(*record.text)
            : record.deleted;
        if (!consistent)
            invalid();
        // emplace() does not replace an existing entry, so a second record with the same id fails
        // the whole document instead of silently winning or losing.
        if (!records.emplace(Uuid::toString(record.id), record).second)
            invalid();
    }
    return records;
}

} // namespace quenrow
