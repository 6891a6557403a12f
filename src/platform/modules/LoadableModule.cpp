#include "platform/modules/LoadableModule.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace quenrow {

namespace {

// Empty when the program file is gone: an update replaced it while it runs.
QString runningProgram()
{
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return {};
    const QString path = QFile::decodeName(QByteArray(buffer, int(length)));
    return path.endsWith(QLatin1String(" (deleted)")) ? QString() : path;
}

bool trustedOwner(const struct stat &status)
{
    return status.st_uid == 0 || status.st_uid == ::geteuid();
}

// Writable by others than the owner: by anyone, or by a group other than the
// user's own.
bool writableByOthers(const struct stat &status)
{
    return (status.st_mode & S_IWOTH)
        || ((status.st_mode & S_IWGRP) && status.st_gid != ::getegid());
}

// Why the folder, or one above it, lets others replace what it holds; empty when
// nothing does. A world-writable folder with the sticky bit (/tmp) is fine above
// the module's own folder: others cannot rename or remove what is not theirs.
QString folderProblem(const QString &canonicalFolder)
{
    QString folder = canonicalFolder;
    bool own = true;
    for (;;) {
        struct stat status;
        if (::stat(QFile::encodeName(folder).constData(), &status) != 0)
            return QStringLiteral("%1: %2").arg(folder,
                                                QString::fromLocal8Bit(std::strerror(errno)));
        if (!trustedOwner(status))
            return QStringLiteral("%1 belongs to another user").arg(folder);
        const bool sticky = (status.st_mode & S_ISVTX) && status.st_uid == 0;
        if (writableByOthers(status) && (own || !sticky))
            return QStringLiteral("%1 can be changed by other users").arg(folder);
        if (folder == u"/")
            return {};
        folder = QFileInfo(folder).path();
        own = false;
    }
}

} // namespace

QStringList LoadableModule::folders(const QString &executable)
{
    const QFileInfo program(executable);
    // The program's path is canonical (/proc/self/exe); the build tree's may not be.
    const QString buildTree = QStringLiteral(QUENROW_BUILD_TREE);
    for (const QString &tree : {buildTree, QFileInfo(buildTree).canonicalFilePath()}) {
        if (!tree.isEmpty() && program.absoluteFilePath().startsWith(tree + u'/'))
            return {QStringLiteral(QUENROW_BUILD_MODULE_DIR)};
    }
    return {
        QDir::cleanPath(program.absolutePath() + QStringLiteral("/" QUENROW_MODULE_FROM_BINDIR))};
}

Result<void *, QString> LoadableModule::open(const QStringList &folders, const QString &name)
{
    const QString file = QStringLiteral("lib%1.so").arg(name);
    const auto failed = [&file](const QString &why) {
        return Failure {QStringLiteral("cannot load %1: %2").arg(file, why)};
    };
    for (const QString &folder : folders) {
        const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
        if (canonicalFolder.isEmpty())
            continue;
        const QString path = canonicalFolder + u'/' + file;
        // Checked through a descriptor (no link followed), then loaded by path: safe,
        // as no one else can change the file or a folder above it.
        const int descriptor =
            ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0) {
            if (errno == ENOENT)
                continue;
            return failed(errno == ELOOP ? QStringLiteral("%1 is a symbolic link").arg(path)
                                         : QStringLiteral("%1: %2").arg(
                                             path, QString::fromLocal8Bit(std::strerror(errno))));
        }
        struct stat status;
        QString problem;
        if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
            problem = QStringLiteral("%1 is not a file").arg(path);
        else if (!trustedOwner(status))
            problem = QStringLiteral("%1 belongs to another user").arg(path);
        else if (writableByOthers(status))
            problem = QStringLiteral("%1 can be changed by other users").arg(path);
        else
            problem = folderProblem(canonicalFolder);
        ::close(descriptor);
        if (!problem.isEmpty())
            return failed(problem);
        // Not through /proc/self/fd: the loader knows objects by name, and that name
        // would stand for whichever module first loaded through the same number.
        void *handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return failed(QString::fromLocal8Bit(::dlerror()));
        using BuildId = const char *();
        const auto buildId = reinterpret_cast<BuildId *>(::dlsym(handle, "quenrowModuleBuildId"));
        if (!buildId || std::strcmp(buildId(), QUENROW_MODULE_BUILD_ID) != 0) {
            ::dlclose(handle);
            return failed(QStringLiteral("it belongs to another build of Quenrow; restart "
                                         "Quenrow after an update"));
        }
        return handle;
    }
    return failed(QStringLiteral("%1 is not installed").arg(file));
}

Result<void *, QString> LoadableModule::symbol(const char *name, const char *symbol)
{
    static std::mutex mutex;
    static QHash<QByteArray, void *> loaded;
    const std::lock_guard lock(mutex);

    const QByteArray key(name);
    void *handle = loaded.value(key);
    if (!handle) {
        const QString program = runningProgram();
        if (program.isEmpty())
            return Failure {QStringLiteral("cannot load lib%1.so: Quenrow was updated while "
                                           "running; restart Quenrow")
                                .arg(QString::fromLatin1(name))};
        auto opened = open(folders(program), QString::fromLatin1(name));
        if (!opened)
            return Failure {opened.error()};
        // Kept for the life of the process: what it created may outlive any owner.
        handle = *opened;
        loaded.insert(key, handle);
    }
    void *address = ::dlsym(handle, symbol);
    if (!address)
        return Failure {QStringLiteral("lib%1.so has no %2")
                            .arg(QString::fromLatin1(name), QString::fromLatin1(symbol))};
    return address;
}

} // namespace quenrow
