#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>

namespace quenrow::test {

// Points HOME and the XDG folders at a fresh temporary folder for the life of
// the object, so tests never touch the user's data or each other's.
class IsolatedHome
{
public:
    IsolatedHome();
    ~IsolatedHome();
    IsolatedHome(const IsolatedHome &) = delete;
    IsolatedHome &operator=(const IsolatedHome &) = delete;

    QString root() const { return m_dir.path(); }
    QString dataHome() const { return root() + QStringLiteral("/data"); }
    QString configHome() const { return root() + QStringLiteral("/config"); }
    QString cacheHome() const { return root() + QStringLiteral("/cache"); }
    QString runtimeDir() const { return root() + QStringLiteral("/runtime"); }
    // The data root: $XDG_DATA_HOME/org.quenrow.Quenrow/Quenrow
    QString dataRoot() const;

private:
    QTemporaryDir m_dir;
    std::map<QByteArray, std::pair<bool, QByteArray>> m_saved;
};

} // namespace quenrow::test
