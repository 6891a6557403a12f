#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace quenrow {

// ISO-8601 internet date-times as every stored document and wire body uses them:
// "2026-03-04T09:05:00Z", UTC, whole seconds.
class Iso8601
{
public:
    // Formats in UTC; a fraction of a second is dropped, not rounded.
    static QString format(const QDateTime &dateTime);

    // Accepts exactly "YYYY-MM-DDTHH:MM:SS" followed by "Z" or a "+HH:MM"/"-HH:MM"
    // offset. Fractions, date-only text, a missing zone or an impossible date fail.
    static std::optional<QDateTime> parse(QStringView text);
};

} // namespace quenrow
