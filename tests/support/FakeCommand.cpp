/*
 * Puts a shell script in a temporary folder and that folder at the head of PATH, so that programs
 * started by name find the script first. Each run leaves one file of arguments, one per line,
 * which runs() reads back. PATH is process-wide, so overlapping instances must be destroyed in
 * reverse order of creation.
 */
#include "FakeCommand.h"

#include <QDir>
#include <QFile>

namespace quenrow::test {

FakeCommand::FakeCommand(const QString &name)
    : m_savedPath(qgetenv("PATH"))
{
    QDir(m_dir.path()).mkdir(QStringLiteral("runs"));
    // Each run writes its own file and renames it into place whole.
    const QString script = QStringLiteral("#!/bin/sh\n"
                                          "runs='%1/runs'\n"
                                          "f=$(mktemp \"$runs/.run.XXXXXX\") || exit 1\n"
                                          "printf '%s\\n' \"$@\" > \"$f\"\n"
                                          "exec mv \"$f\" \"$runs/run${f##*.run}\"\n")
                               .arg(m_dir.path());
    QFile file(m_dir.filePath(name));
    m_valid = m_dir.isValid() && file.open(QIODevice::WriteOnly)
        && file.write(script.toUtf8()) == script.toUtf8().size();
    // Closed before any run, since Linux refuses to execute a file that is still open for writing.
    file.close();
    m_valid = m_valid && file.setPermissions(file.permissions() | QFile::ExeOwner);
    qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' + m_savedPath);
}

FakeCommand::~FakeCommand()
{
    qputenv("PATH", m_savedPath);
}

QList<QStringList> FakeCommand::runs() const
{
    QList<QStringList> runs;
    const QDir folder(m_dir.filePath(QStringLiteral("runs")));
    // A run still being written has a name like .run.Ab12Cd, which the pattern passes over; once
    // finished it is run.Ab12Cd.
    for (const QString &name : folder.entryList({QStringLiteral("run*")}, QDir::Files)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Arguments "a" and "b" are stored as "a\nb\n" and split into "a", "b" and an empty tail,
        // which is dropped.
        QStringList arguments = QString::fromUtf8(file.readAll()).split(u'\n');
        if (!arguments.isEmpty() && arguments.last().isEmpty())
            arguments.removeLast();
        runs.append(arguments);
    }
    return runs;
}

} // namespace quenrow::test
