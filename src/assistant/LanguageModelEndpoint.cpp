/*
 * Turns a configured or built-in base address and a fixed path into one request URL. The base must
 * pass isAcceptable() before the path is joined to it, and a refused base goes back to the caller
 * as text.
 */
#include "assistant/LanguageModelEndpoint.h"

#include "platform/defaults/UserDefaults.h"

#include <QHostAddress>

namespace quenrow {

Result<QUrl, QString> LanguageModelEndpoint::resolve(const UserDefaults &defaults,
                                                     const QString &key, const QString &builtInBase,
                                                     const QString &path)
{
    QString base = defaults.stringValue(key).value_or(QString()).trimmed();
    if (base.isEmpty())
        base = builtInBase;
    const QUrl url(base, QUrl::StrictMode);
    if (!isAcceptable(url))
        return Failure {base};
    while (base.endsWith(u'/'))
        base.chop(1);
    return QUrl(base + path);
}

bool LanguageModelEndpoint::isAcceptable(const QUrl &base)
{
    if (!base.isValid() || base.host().isEmpty() || !base.userInfo().isEmpty() || base.hasQuery()
        || base.hasFragment())
        return false;
    if (base.scheme() == QLatin1StringView("https"))
        return true;
    if (base.scheme() != QLatin1StringView("http"))
        return false;
    const QString host = base.host();
    // A host name other than localhost is no IP address, so QHostAddress stays null and is not
    // loopback.
    return host == QLatin1StringView("localhost") || QHostAddress(host).isLoopback();
}

} // namespace quenrow
