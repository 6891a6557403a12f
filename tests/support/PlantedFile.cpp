/*
 * Puts a FIFO, a symbolic link, a folder or a huge file at a path where the app expects its own
 * file. The constructor writes the outside file before it plants anything, and ok() stays false
 * unless the planting call itself succeeded.
 */
#include "PlantedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

namespace quenrow::test {

void PlantedFile::addRows()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("FIFO") << Kind::fifo;
    QTest::newRow("link to an outside file") << Kind::linkToOutside;
    QTest::newRow("folder") << Kind::folder;
    QTest::newRow("300 MB file") << Kind::huge;
}

PlantedFile::PlantedFile(Kind kind, const QString &path)
{
    const QString outside = m_outside.filePath(QStringLiteral("outside"));
    QFile target(outside);
    if (!target.open(QIODevice::WriteOnly) || target.write(outsideBytes()) != outsideBytes().size())
        return;
    target.close();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // mkfifo and link both refuse a name that already exists, so a plain file in the way goes
    // first.
    QFile::remove(path);
    switch (kind) {
    case Kind::fifo:
        m_ok = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        break;
    case Kind::linkToOutside:
        m_ok = QFile::link(outside, path);
        break;
    case Kind::folder:
        m_ok = QDir().mkpath(path);
        break;
    case Kind::huge: {
        QFile file(path);
        // Growing by resize writes no data: the file reports 314572800 bytes.
        m_ok = file.open(QIODevice::WriteOnly) && file.resize(300LL * 1024 * 1024);
        break;
    }
    }
}

QByteArray PlantedFile::outsideContent() const
{
    QFile file(m_outside.filePath(QStringLiteral("outside")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace quenrow::test
