#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <optional>

namespace quenrow {

// The rest of an event-stream field line after its `prefixLength` characters
// ("data:" is 5), without the spaces and tabs around it.
QStringView eventStreamFieldValue(const QString &line, qsizetype prefixLength);

// A token count: the value when it is a whole number in the qint64 range,
// else none.
std::optional<qint64> jsonInteger(const QJsonValue &value);

} // namespace quenrow
