#pragma once

#include <QString>
#include <QtGlobal>

namespace quenrow {

// A platform error copied into plain values, so it can cross threads: carried by
// bounded-operation outcomes, track-writer failure reports and the system-audio
// monitor.
struct CaptureErrorSnapshot
{
    QString domain;
    qint64 code = 0;
    QString message;

    QString errorDescription() const { return message; }
    bool operator==(const CaptureErrorSnapshot &) const = default;
};

} // namespace quenrow
