#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace quenrow {

// UUIDs in their canonical text form: 36 upper-case hex digits and hyphens, no braces.
class Uuid
{
public:
    static QUuid create();
    static QString toString(const QUuid &uuid);
    // Accepts the 8-4-4-4-12 form in either case; braces or other lengths fail.
    static std::optional<QUuid> parse(QStringView text);
};

} // namespace quenrow
