/*
 * Moves the library's bytes between memory and one file without looking at their content. A
 * missing file reads as nothing stored, while a file that exists but cannot be read throws, so the
 * caller can tell a first start from a failure.
 */
#include "assistant/SteeringPresetFilePersistence.h"

#include "assistant/SteeringPresetError.h"
#include "base/AtomicFile.h"
#include "platform/paths/DataFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quenrow {

SteeringPresetFilePersistence::SteeringPresetFilePersistence(const QString &path)
    : m_path(path)
{ }

QString SteeringPresetFilePersistence::standardPath()
{
    return DataFolders::userApplicationSupportDirectory()
        + QStringLiteral("/Quenrow/steering-presets-v1.json");
}

std::optional<QByteArray> SteeringPresetFilePersistence::read()
{
    QFile file(m_path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw SteeringPresetError::other(m_path + QStringLiteral(": ") + file.errorString());
    QByteArray bytes = file.readAll();
    // readAll() has no error result of its own and may return only part of the file; without this
    // check a cut-off library would pass for a whole one.
    if (file.error() != QFileDevice::NoError)
        throw SteeringPresetError::other(m_path + QStringLiteral(": ") + file.errorString());
    return bytes;
}

void SteeringPresetFilePersistence::write(const QByteArray &bytes)
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        throw SteeringPresetError::other(folder + QStringLiteral(": cannot create the folder"));
    const auto written = AtomicFile::write(m_path, bytes);
    if (!written.ok())
        throw SteeringPresetError::other(written.error().description());
}

} // namespace quenrow
