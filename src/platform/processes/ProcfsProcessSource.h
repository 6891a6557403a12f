#pragma once

#include "platform/processes/ProcessSource.h"

#include <QHash>
#include <QPair>

namespace quenrow {

// Reads the process list from procfs. The desktop-file and Flatpak ids of a
// process are read once, when it is first seen; later listings read only each
// process's stat line.
class ProcfsProcessSource : public ProcessSource
{
public:
    explicit ProcfsProcessSource(QString procRoot = QStringLiteral("/proc"));

    QList<Process> runningProcesses() override;

private:
    Process identify(const QString &dir, qint64 pid, quint64 startTime, const QString &name) const;

    QString m_procRoot;
    QHash<QPair<qint64, quint64>, Process> m_known;
};

} // namespace quenrow
