/*
 * Translates settings values between the QVariants callers hand in, a fixed set of in-memory types
 * and tagged JSON. canonical() comes first and narrows a value to that set, toJson() relies on
 * having been given such a value, and fromJson() rebuilds one from the stored form. Each of the
 * three recurses through lists and maps. One unacceptable element makes canonical() and fromJson()
 * refuse the whole container, so a caller never receives a list or map with gaps.
 */
#include "platform/defaults/DefaultsValue.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <cmath>
#include <limits>

namespace quenrow {

namespace {

// These tags are part of the file format: toJson() writes them and fromJson() compares against
// them. Renaming one makes entries of that kind already on disk read as none.
const QString kBool = QStringLiteral("bool");
const QString kInteger = QStringLiteral("integer");
const QString kReal = QStringLiteral("real");
const QString kString = QStringLiteral("string");
const QString kData = QStringLiteral("data");
const QString kDate = QStringLiteral("date");
const QString kArray = QStringLiteral("array");
const QString kDict = QStringLiteral("dict");

std::optional<QVariant> canonicalList(const QVariantList &list)
{
    QVariantList result;
    result.reserve(list.size());
    for (const QVariant &element : list) {
        auto canonical = DefaultsValue::canonical(element);
        if (!canonical)
            return std::nullopt;
        result.append(*std::move(canonical));
    }
    return QVariant(result);
}

// Serves QVariantMap and QVariantHash alike. The result is a QVariantMap for both, so the entries
// of a hash come out ordered by key.
template<typename Map>
std::optional<QVariant> canonicalMap(const Map &map)
{
    QVariantMap result;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        auto canonical = DefaultsValue::canonical(it.value());
        if (!canonical)
            return std::nullopt;
        result.insert(it.key(), *std::move(canonical));
    }
    return QVariant(result);
}

std::optional<QVariant> integerFromJson(const QJsonValue &json)
{
    // Integers are written without a fraction; the parser keeps all 64 bits of those.
    const qint64 sentinel = std::numeric_limits<qint64>::min();
    const qint64 integer = json.toInteger(sentinel);
    // toInteger() returns the sentinel both for a number that is no whole qint64 and for a stored
    // minimum, and the double tells them apart. With 1.5 the double is 1.5, so the value is
    // refused; with -9223372036854775808 both sides agree and it is accepted.
    if (integer == sentinel && json.toDouble() != double(sentinel))
        return std::nullopt;
    return QVariant(integer);
}

std::optional<QVariant> dateFromJson(const QJsonValue &json)
{
    if (!json.isString())
        return std::nullopt;
    // A time without a zone would depend on where the file is read.
    const QDateTime date = QDateTime::fromString(json.toString(), Qt::ISODateWithMs);
    // "2026-03-04T09:05:00" names no zone, parses as local time and is refused.
    // "2026-03-04T09:05:00+01:00" passes and is returned as 08:05 UTC.
    if (!date.isValid() || date.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    return QVariant(date.toUTC());
}

} // namespace

// Expects a canonical value: a plain int that has not been through canonical() answers false, and
// so does a Boolean.
bool DefaultsValue::isNumber(const QVariant &value)
{
    const int type = value.typeId();
    return type == QMetaType::LongLong || type == QMetaType::Double;
}

std::optional<QVariant> DefaultsValue::canonical(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return QVariant(value.toBool());
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return QVariant(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong unsignedValue = value.toULongLong();
        // The largest qint64 is 9223372036854775807. One more would turn negative in the cast
        // below, so it is refused instead.
        if (unsignedValue > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return QVariant(qint64(unsignedValue));
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double real = value.toDouble();
        // JSON has no notation for infinity or NaN, so such a number could not be written and read
        // back.
        if (!std::isfinite(real))
            return std::nullopt;
        return QVariant(real);
    }
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return value;
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            return std::nullopt;
        return QVariant(date.toUTC());
    }
    // Strings are canonical already, so the elements need no check of their own; only the
    // container type changes.
    case QMetaType::QStringList: {
        const QStringList strings = value.toStringList();
        return QVariant(QVariantList(strings.cbegin(), strings.cend()));
    }
    case QMetaType::QVariantList:
        return canonicalList(value.toList());
    case QMetaType::QVariantMap:
        return canonicalMap(value.toMap());
    case QMetaType::QVariantHash:
        return canonicalMap(value.toHash());
    default:
        return std::nullopt;
    }
}

QJsonValue DefaultsValue::toJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return QJsonObject {{kBool, value.toBool()}};
    case QMetaType::LongLong:
        return QJsonObject {{kInteger, value.toLongLong()}};
    case QMetaType::Double:
        return QJsonObject {{kReal, value.toDouble()}};
    case QMetaType::QString:
        return QJsonObject {{kString, value.toString()}};
    case QMetaType::QByteArray:
        return QJsonObject {{kData, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QDateTime:
        return QJsonObject {{kDate, value.toDateTime().toUTC().toString(Qt::ISODateWithMs)}};
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant &element : value.toList())
            array.append(toJson(element));
        return QJsonObject {{kArray, array}};
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.insert(it.key(), toJson(it.value()));
        return QJsonObject {{kDict, object}};
    }
    // Where assertions are compiled out, the null returned here is not a one-key object, so
    // fromJson() refuses it when it is read back.
    default:
        Q_ASSERT_X(false, "DefaultsValue::toJson", "value is not canonical");
        return QJsonValue();
    }
}

std::optional<QVariant> DefaultsValue::fromJson(const QJsonValue &json)
{
    // toObject() gives an empty object for anything that is not one, so the size test also turns
    // away null, bare numbers and text.
    const QJsonObject object = json.toObject();
    if (object.size() != 1)
        return std::nullopt;
    const QString kind = object.constBegin().key();
    const QJsonValue content = object.constBegin().value();

    // Tag and content type must both fit. {"integer":"45"} matches no branch and ends at the final
    // none; nothing is converted to make it fit.
    if (kind == kBool && content.isBool())
        return QVariant(content.toBool());
    if (kind == kInteger && content.isDouble())
        return integerFromJson(content);
    // isDouble() is true for whole numbers too, so the tag alone decides the type: {"real":45}
    // comes back as the double 45.0, {"integer":45} as a qint64.
    if (kind == kReal && content.isDouble())
        return QVariant(content.toDouble());
    if (kind == kString && content.isString())
        return QVariant(content.toString());
    if (kind == kData && content.isString()) {
        // Without the abort option the decoder skips invalid characters and returns different
        // bytes; with it, damaged text reads as none.
        auto decoded = QByteArray::fromBase64Encoding(content.toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        return QVariant(*decoded);
    }
    if (kind == kDate)
        return dateFromJson(content);
    if (kind == kArray && content.isArray()) {
        QVariantList list;
        for (const QJsonValue &element : content.toArray()) {
            auto decoded = fromJson(element);
            if (!decoded)
                return std::nullopt;
            list.append(*std::move(decoded));
        }
        return QVariant(list);
    }
    if (kind == kDict && content.isObject()) {
        QVariantMap map;
        const QJsonObject entries = content.toObject();
        for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
            auto decoded = fromJson(it.value());
            if (!decoded)
                return std::nullopt;
            map.insert(it.key(), *std::move(decoded));
        }
        return QVariant(map);
    }
    return std::nullopt;
}

} // namespace quenrow
