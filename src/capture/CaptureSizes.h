#pragma once

#include <QMetaType>
#include <QtGlobal>

namespace quenrow {

// Byte sizes of the two track files.
struct CaptureSizes
{
    qint64 micBytes = 0;
    qint64 systemBytes = 0;

    bool operator==(const CaptureSizes &) const = default;
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::CaptureSizes)
