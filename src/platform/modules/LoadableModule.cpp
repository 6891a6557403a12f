#include "platform/modules/LoadableModule.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <dlfcn.h>
#include <mutex>

namespace quenrow {

QStringList LoadableModule::folders(const QString &executable)
{
    const QFileInfo program(executable);
    QStringList result {QDir::cleanPath(
        program.absolutePath() + QStringLiteral("/../" QUENROW_INSTALL_LIBDIR "/quenrow"))};
    const QString buildTree = QStringLiteral(QUENROW_BUILD_TREE);
    if (program.absoluteFilePath().startsWith(buildTree + u'/'))
        result << QStringLiteral(QUENROW_BUILD_MODULE_DIR);
    return result;
}

Result<void *, QString> LoadableModule::symbol(const char *name, const char *symbol)
{
    static std::mutex mutex;
    static QHash<QByteArray, void *> loaded;
    const std::lock_guard lock(mutex);

    const QByteArray key(name);
    void *handle = loaded.value(key);
    if (!handle) {
        const QString file = QStringLiteral("lib%1.so").arg(QString::fromLatin1(name));
        const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        QString why = QStringLiteral("%1 is not installed").arg(file);
        for (const QString &folder : folders(executable)) {
            const QString path = folder + u'/' + file;
            if (!QFileInfo::exists(path))
                continue;
            // Kept for the life of the process: what it created may outlive any owner.
            handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
            if (handle)
                break;
            why = QString::fromLocal8Bit(::dlerror());
        }
        if (!handle)
            return Failure {QStringLiteral("cannot load %1: %2").arg(file, why)};
        loaded.insert(key, handle);
    }
    void *address = ::dlsym(handle, symbol);
    if (!address)
        return Failure {QStringLiteral("lib%1.so has no %2")
                            .arg(QString::fromLatin1(name), QString::fromLatin1(symbol))};
    return address;
}

} // namespace quenrow
