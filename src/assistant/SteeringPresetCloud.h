#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace quenrow {

// The copy of the preset library shared with the user's other computers.
// read() and write() throw SteeringPresetError. Main thread only.
class SteeringPresetCloud
{
public:
    virtual ~SteeringPresetCloud() = default;

    // A standing problem to show the user; none when all is well.
    virtual std::optional<QString> syncIssue() const = 0;
    virtual std::optional<QByteArray> read() = 0;
    virtual void write(const QByteArray &bytes) = 0;
    // Starts observing changes from elsewhere; `onChange` runs on the main thread,
    // never inside a call into the mirror.
    virtual void start(std::function<void()> onChange) = 0;
};

} // namespace quenrow
