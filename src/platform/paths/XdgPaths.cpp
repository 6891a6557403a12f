/*
 * Works out the base folders from environment variables, with fallbacks for missing values.
 * absoluteFromEnv filters the variables that name a single folder, fromEnvOr adds a fallback below
 * the home folder, and nothing is cached or created here.
 */
#include "platform/paths/XdgPaths.h"

#include "BuildInfo.h"

#include <QDir>

namespace quenrow {

namespace {

QString absoluteFromEnv(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    // An unset variable reads as an empty string, which is not absolute, so it is treated like a
    // relative one. cleanPath turns "/data//x/" into "/data/x", ready for a slash and a name to be
    // appended.
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

QString fromEnvOr(const char *name, const QString &fallbackBelowHome)
{
    const QString value = absoluteFromEnv(name);
    return value.isEmpty() ? XdgPaths::home() + u'/' + fallbackBelowHome : value;
}

} // namespace

QString XdgPaths::home()
{
    const QString value = absoluteFromEnv("HOME");
    return value.isEmpty() ? QDir::homePath() : value;
}

QString XdgPaths::dataHome()
{
    return fromEnvOr("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QStringList XdgPaths::dataDirs()
{
    QStringList dirs;
    const QString value = qEnvironmentVariable("XDG_DATA_DIRS");
    for (const QString &dir : value.split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            dirs.append(QDir::cleanPath(dir));
    }
    // The defaults also apply when the variable was set but none of its entries was absolute.
    if (dirs.isEmpty())
        dirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    return dirs;
}

QString XdgPaths::configHome()
{
    return fromEnvOr("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString XdgPaths::cacheHome()
{
    return fromEnvOr("XDG_CACHE_HOME", QStringLiteral(".cache"));
}

QString XdgPaths::stateHome()
{
    return fromEnvOr("XDG_STATE_HOME", QStringLiteral(".local/state"));
}

QString XdgPaths::runtimeDir()
{
    const QString value = absoluteFromEnv("XDG_RUNTIME_DIR");
    if (!value.isEmpty())
        return value;
    return stateHome() + u'/' + QLatin1String(BuildInfo::applicationId)
        + QStringLiteral("/runtime");
}

} // namespace quenrow
