#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

namespace quenrow {

// Writes JSON the way every stored document and wire body of the app looks:
// keys sorted by their text, "/" escaped as "\/", doubles in their shortest
// round-trip form, integral numbers without a fraction. Pretty output indents by
// two spaces and puts " : " between key and value; compact output has no spaces.
class JsonWriter
{
public:
    // Documents read by people outside the app (the assistant's journal) keep
    // "/" as it is; everything else escapes it.
    enum class Slash { escaped, plain };

    static QByteArray pretty(const QJsonValue &value, Slash slash = Slash::escaped);
    static QByteArray pretty(const QJsonObject &object, Slash slash = Slash::escaped)
    {
        return pretty(QJsonValue(object), slash);
    }
    static QByteArray pretty(const QJsonArray &array) { return pretty(QJsonValue(array)); }

    static QByteArray compact(const QJsonValue &value);
    static QByteArray compact(const QJsonObject &object) { return compact(QJsonValue(object)); }
    static QByteArray compact(const QJsonArray &array) { return compact(QJsonValue(array)); }

    static QByteArray quoted(QStringView text);
    // Appends the quoted text to `out`, as compact() writes a string; for bodies
    // written field by field without building a document first.
    static void appendQuoted(QByteArray &out, QStringView text);
    static QByteArray number(double value);
};

} // namespace quenrow
