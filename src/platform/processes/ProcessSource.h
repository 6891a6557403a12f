#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace quenrow {

// Lists the processes running on the machine, with what tells which desktop
// application each belongs to.
class ProcessSource
{
public:
    struct Process
    {
        qint64 pid = 0;
        // When the process started, in the kernel's clock ticks since boot; with
        // the pid it tells a process apart from a later one that reuses the pid.
        quint64 startTime = 0;
        QString name; // the kernel's process name (at most 15 bytes)
        QString desktopFileId; // "slack.desktop" when started from a desktop entry
        QString flatpakId; // "com.slack.Slack" inside a Flatpak sandbox

        bool operator==(const Process &) const = default;
    };

    virtual ~ProcessSource() = default;
    virtual QList<Process> runningProcesses() = 0;
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::ProcessSource::Process)
