/*
 * Lists processes by walking the numeric folders of a procfs tree. Each pass reads a process's
 * stat for its name and start time, then reuses the entry from the last pass or calls identify to
 * read the environment, cgroup and sandbox files. m_known carries these results to the next pass
 * and is replaced without a lock, so calls on one object must not overlap.
 */
#include "platform/processes/ProcfsProcessSource.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace quenrow {

namespace {

// Small procfs files report no size: read until the end, up to a limit.
QByteArray readFile(const QString &path, qsizetype limit)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray data;
    char buffer[4096];
    // The last read can go past the limit by part of a buffer, which left() cuts off again. An
    // error midway returns what was read so far.
    while (data.size() < limit) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        data.append(buffer, count);
    }
    ::close(fd);
    return data.left(limit);
}

// "pid (name) state ppid ...": the name may hold blanks and parentheses, so it
// runs to the last ')'. The start time is the 22nd field.
bool parseStat(const QByteArray &stat, QString &name, quint64 &startTime)
{
    const qsizetype open = stat.indexOf('(');
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return false;
    name = QString::fromUtf8(stat.mid(open + 1, close - open - 1));
    // Skipping ") " puts the state, field 3, at index 0, so field 22 is index 19 and at least 20
    // fields are needed. In "7 (a) b) S 1 ..." the name is "a) b" and the first field here is "S".
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return false;
    bool ok = false;
    startTime = fields.at(19).toULongLong(&ok);
    return ok;
}

// GLib and the desktop shells name the desktop entry a program was started
// from in its environment.
QString desktopFileIdFromEnvironment(const QByteArray &environ)
{
    for (const QByteArray &entry : environ.split('\0')) {
        for (const QByteArray &key :
             {QByteArray("GIO_LAUNCHED_DESKTOP_FILE="), QByteArray("BAMF_DESKTOP_FILE_HINT=")}) {
            // A full path such as /usr/share/applications/slack.desktop is cut to slack.desktop.
            // The first entry in the environment with either key wins.
            if (entry.startsWith(key))
                return QFileInfo(QString::fromUtf8(entry.mid(key.size()))).fileName();
        }
    }
    return {};
}

// Flatpak runs each application in a systemd scope "app-flatpak-<id>-<n>.scope".
QString flatpakIdFromCgroup(const QByteArray &cgroup)
{
    static const QByteArray prefix = "app-flatpak-";
    static const QByteArray suffix = ".scope";
    for (const QByteArray &line : cgroup.split('\n')) {
        const QByteArray unit = line.mid(line.lastIndexOf('/') + 1);
        if (!unit.startsWith(prefix) || !unit.endsWith(suffix))
            continue;
        QByteArray id = unit.mid(prefix.size(), unit.size() - prefix.size() - suffix.size());
        // For app-flatpak-com.slack.Slack-1234.scope the id is com.slack.Slack-1234 at this point,
        // and the numeric tail is cut off. Without a number at the end, a dash is taken as part of
        // the id and kept.
        const qsizetype dash = id.lastIndexOf('-');
        if (dash > 0) {
            bool numeric = false;
            id.mid(dash + 1).toULongLong(&numeric);
            if (numeric)
                id.truncate(dash);
        }
        return QString::fromUtf8(id);
    }
    return {};
}

// Without a systemd scope the sandbox still carries its own description.
QString flatpakIdFromInfo(const QByteArray &info)
{
    bool inApplication = false;
    for (const QByteArray &rawLine : info.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        // Each group header sets the flag anew, so a name= line in another group is passed over.
        if (line.startsWith('['))
            inApplication = line == "[Application]";
        else if (inApplication && line.startsWith("name="))
            return QString::fromUtf8(line.mid(5).trimmed());
    }
    return {};
}

} // namespace

ProcfsProcessSource::ProcfsProcessSource(QString procRoot)
    : m_procRoot(std::move(procRoot))
{ }

QList<ProcessSource::Process> ProcfsProcessSource::runningProcesses()
{
    QList<Process> processes;
    QHash<QPair<qint64, quint64>, Process> known;
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(
        ::opendir(QFile::encodeName(m_procRoot).constData()), ::closedir);
    if (!dir)
        return processes;
    while (const dirent *entry = ::readdir(dir.get())) {
        bool numeric = false;
        // procfs also holds entries such as self and meminfo, which are not processes of their
        // own.
        const qint64 pid = QByteArray(entry->d_name).toLongLong(&numeric);
        if (!numeric || pid <= 0)
            continue;
        const QString processDir = m_procRoot + u'/' + QString::number(pid);
        QString name;
        quint64 startTime = 0;
        // A process that ended since the listing has no stat left to read.
        if (!parseStat(readFile(processDir + QStringLiteral("/stat"), 4096), name, startTime))
            continue;
        const QPair<qint64, quint64> key(pid, startTime);
        auto cached = m_known.constFind(key);
        // A process that runs another program through exec keeps its pid and start time, so a
        // changed name also calls for a new look.
        const Process process = cached != m_known.cend() && cached->name == name
            ? *cached
            : identify(processDir, pid, startTime, name);
        known.insert(key, process);
        processes << process;
    }
    // Replacing the whole map drops the processes that have ended, so the cache does not grow with
    // them.
    m_known = std::move(known);
    return processes;
}

ProcessSource::Process ProcfsProcessSource::identify(const QString &dir, qint64 pid,
                                                     quint64 startTime, const QString &name) const
{
    Process process;
    process.pid = pid;
    process.startTime = startTime;
    process.name = name;
    process.desktopFileId =
        desktopFileIdFromEnvironment(readFile(dir + QStringLiteral("/environ"), 256 * 1024));
    process.flatpakId = flatpakIdFromCgroup(readFile(dir + QStringLiteral("/cgroup"), 16 * 1024));
    // A file that cannot be opened reads as empty and leaves its id empty. The sandbox file is
    // read only when the cgroup gave no id.
    if (process.flatpakId.isEmpty())
        process.flatpakId =
            flatpakIdFromInfo(readFile(dir + QStringLiteral("/root/.flatpak-info"), 16 * 1024));
    return process;
}

} // namespace quenrow
