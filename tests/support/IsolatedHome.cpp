/*
 * Saves the listed environment variables, points them into a temporary folder and puts them back
 * on destruction. Only the home and runtime folders are created here; the others are just paths.
 */
#include "IsolatedHome.h"

#include <QDir>
#include <QFile>

namespace quenrow::test {

namespace {
const char *const variables[] = {"HOME",           "XDG_DATA_HOME",  "XDG_CONFIG_HOME",
                                 "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};
}

IsolatedHome::IsolatedHome()
{
    // The flag keeps a variable that was unset apart from one that was set but empty.
    for (const char *name : variables)
        m_saved[name] = {qEnvironmentVariableIsSet(name), qgetenv(name)};
    const QString base = m_dir.path();
    QDir(base).mkpath(QStringLiteral("home"));
    QDir(base).mkpath(QStringLiteral("runtime"));
    // The XDG specification wants the runtime folder accessible to its owner alone.
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", (base + QStringLiteral("/home")).toUtf8());
    qputenv("XDG_DATA_HOME", dataHome().toUtf8());
    qputenv("XDG_CONFIG_HOME", configHome().toUtf8());
    qputenv("XDG_CACHE_HOME", cacheHome().toUtf8());
    qputenv("XDG_STATE_HOME", (base + QStringLiteral("/state")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtimeDir().toUtf8());
}

IsolatedHome::~IsolatedHome()
{
    // This runs before m_dir is destroyed, so the variables stop pointing at the folder before it
    // is removed.
    for (const auto &[name, saved] : m_saved) {
        if (saved.first)
            qputenv(name.constData(), saved.second);
        else
            qunsetenv(name.constData());
    }
}

QString IsolatedHome::dataRoot() const
{
    return dataHome() + QStringLiteral("/org.quenrow.Quenrow/Quenrow");
}

} // namespace quenrow::test
