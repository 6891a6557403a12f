#pragma once

#include <QByteArray>

#include <optional>

namespace quenrow {

// The local copy of the preset library. Both operations throw SteeringPresetError.
class SteeringPresetPersistence
{
public:
    virtual ~SteeringPresetPersistence() = default;

    // None when nothing is stored yet.
    virtual std::optional<QByteArray> read() = 0;
    virtual void write(const QByteArray &bytes) = 0;
};

} // namespace quenrow
