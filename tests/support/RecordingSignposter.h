#pragma once

#include "base/Signposter.h"

#include <QStringList>

namespace quenrow::test {

// Logs as the real one does and keeps each line: "shortcut.fired begin 1".
class RecordingSignposter : public Signposter
{
public:
    using Signposter::Signposter;

    SignpostInterval beginInterval(const QString &name, quint64 id) override
    {
        lines << QStringLiteral("%1 begin %2").arg(name).arg(id);
        return Signposter::beginInterval(name, id);
    }
    void endInterval(const SignpostInterval &interval) override
    {
        lines << QStringLiteral("%1 end %2").arg(interval.name).arg(interval.id);
        Signposter::endInterval(interval);
    }

    QStringList lines;
};

} // namespace quenrow::test
