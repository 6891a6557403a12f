/*
 * Turns URL strings into calls on the actions its owner plugs in. open() runs each string through
 * parse(), which tells whether it carries the scheme and which host it names, then matches that
 * host against the known commands. Starting, stopping and the API start are queued on this
 * object's event loop, so an action is looked up when the call runs, not when the URL arrives.
 */
#include "app/UrlCommands.h"

#include "base/Console.h"

namespace quenrow {

UrlCommands::UrlCommands(QObject *parent)
    : QObject(parent)
{ }

UrlCommands::Parsed UrlCommands::parse(const QString &url)
{
    static const QString prefix = QStringLiteral("quenrow:");
    if (!url.startsWith(prefix, Qt::CaseSensitive))
        return {};
    Parsed parsed {true, std::nullopt};
    const QStringView rest = QStringView(url).mid(prefix.size());
    if (!rest.startsWith(u"//"))
        return parsed;
    QStringView authority = rest.mid(2);
    for (qsizetype i = 0; i < authority.size(); ++i) {
        if (authority[i] == u'/' || authority[i] == u'?' || authority[i] == u'#') {
            authority.truncate(i);
            break;
        }
    }
    // User info goes before the port because it may hold a colon itself: "u:p@stop:80" becomes
    // "stop:80", then "stop".
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0)
        authority = authority.mid(at + 1);
    const qsizetype colon = authority.indexOf(u':');
    if (colon >= 0)
        authority.truncate(colon);
    if (!authority.isEmpty())
        parsed.host = authority.toString();
    return parsed;
}

void UrlCommands::open(const QStringList &urls)
{
    for (const QString &url : urls) {
        const Parsed parsed = parse(url);
        if (!parsed.ours)
            continue;
        // An absent host ends up in the unknown-host line as "nil".
        const QString host = parsed.host.value_or(QStringLiteral("nil"));
        if (host == u"record-now") {
            Console::write(QStringLiteral("Quenrow URL: record-now"));
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (recordNow)
                        recordNow();
                },
                Qt::QueuedConnection);
        } else if (host == u"stop") {
            Console::write(QStringLiteral("Quenrow URL: stop"));
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (stop)
                        stop();
                },
                Qt::QueuedConnection);
        } else if (host == u"api-start") {
            Console::write(QStringLiteral("Quenrow URL: api-start"));
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!startApi)
                        return;
                    // Without a port, no listening line is written.
                    if (const auto port = startApi())
                        Console::write(
                            QStringLiteral("Quenrow API listening on 127.0.0.1:%1").arg(*port));
                },
                Qt::QueuedConnection);
        } else if (host == u"api-pair") {
            Console::write(QStringLiteral("Quenrow URL: api-pair only available in DEBUG builds; "
                                          "use Connected Apps in Settings"));
        } else {
            Console::write(QStringLiteral("Quenrow URL: unknown host %1 in %2").arg(host, url));
        }
    }
}

} // namespace quenrow
