#include "base/Uuid.h"

namespace quenrow {

QUuid Uuid::create()
{
    return QUuid::createUuid();
}

QString Uuid::toString(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> Uuid::parse(QStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    const QUuid uuid = QUuid::fromString(text);
    // fromString gives the null UUID for bad text; the all-zero UUID is still valid text.
    if (uuid.isNull() && text != u"00000000-0000-0000-0000-000000000000")
        return std::nullopt;
    return uuid;
}

} // namespace quenrow
