/*
 * Resolves built-in tone names to sounds compiled into the program. A URL is given only for a name
 * that is in the list, compared case-sensitively, and whose resource exists.
 */
#include "alerts/SystemSounds.h"

#include <QFile>

namespace quenrow {

const QStringList &SystemSounds::all()
{
    static const QStringList names = {
        QStringLiteral("Basso"),     QStringLiteral("Blow"),  QStringLiteral("Bottle"),
        QStringLiteral("Frog"),      QStringLiteral("Funk"),  QStringLiteral("Glass"),
        QStringLiteral("Hero"),      QStringLiteral("Morse"), QStringLiteral("Ping"),
        QStringLiteral("Pop"),       QStringLiteral("Purr"),  QStringLiteral("Sosumi"),
        QStringLiteral("Submarine"), QStringLiteral("Tink"),
    };
    return names;
}

QString SystemSounds::resourcePath(const QString &name)
{
    return QStringLiteral(":/sounds/") + name + QStringLiteral(".wav");
}

std::optional<QUrl> SystemSounds::url(const QString &name)
{
    if (!all().contains(name) || !QFile::exists(resourcePath(name)))
        return std::nullopt;
    // QFile reads resources under ":/" but a QUrl needs the "qrc:" scheme, so this path and
    // resourcePath() must change together.
    return QUrl(QStringLiteral("qrc:/sounds/") + name + QStringLiteral(".wav"));
}

} // namespace quenrow
