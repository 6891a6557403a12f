#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

namespace quenrow {

// A saved steering direction: trimmed, not empty, at most 8,192 UTF-8 bytes.
struct SteeringPreset
{
    QUuid id;
    QString text;

    bool operator==(const SteeringPreset &) const = default;
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::SteeringPreset)
