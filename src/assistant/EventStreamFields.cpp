#include "assistant/EventStreamFields.h"

namespace quenrow {

QStringView eventStreamFieldValue(const QString &line, qsizetype prefixLength)
{
    QStringView value = QStringView(line).mid(prefixLength);
    while (!value.isEmpty() && (value.front() == u' ' || value.front() == u'\t'))
        value = value.mid(1);
    while (!value.isEmpty() && (value.back() == u' ' || value.back() == u'\t'))
        value.chop(1);
    return value;
}

std::optional<qint64> jsonInteger(const QJsonValue &value)
{
    // toInteger() gives its default for anything not a whole qint64: two
    // defaults tell that apart from a real value.
    const qint64 reading = value.toInteger(0);
    if (reading != value.toInteger(1))
        return std::nullopt;
    return reading;
}

} // namespace quenrow
