#include "calendar/GatewayLinks.h"

#include <QUrlQuery>

namespace quenrow {

namespace {

// A wrapper around a wrapper is possible (a redirect of a safe link); deeper
// nesting is not seen in practice.
constexpr int maxNesting = 3;

bool hostIs(const QString &host, QStringView domain)
{
    return host == domain || host.endsWith(u'.' + domain.toString());
}

QString queryValue(const QUrl &link, const QString &key)
{
    return QUrlQuery(link).queryItemValue(key, QUrl::FullyDecoded);
}

// URL Defense v2: the link sits in "u" with "-" for "%" and "_" for "/".
QString urlDefenseV2(const QUrl &link)
{
    QString inner = queryValue(link, QStringLiteral("u"));
    inner.replace(u'_', u'/').replace(u'-', u'%');
    return QUrl::fromPercentEncoding(inner.toUtf8());
}

// URL Defense v3: https://urldefense.com/v3/__<link>__;<replaced chars>!!<signature>
// Characters replaced by "*" are kept encoded after "__;"; links with such
// replacements are left wrapped.
QString urlDefenseV3(const QUrl &link)
{
    const QString whole = link.toString(QUrl::FullyEncoded);
    const qsizetype start = whole.indexOf(QLatin1String("/v3/__"));
    const qsizetype end = whole.lastIndexOf(QLatin1String("__;"));
    if (start < 0 || end <= start)
        return {};
    const QString inner = whole.mid(start + 6, end - start - 6);
    return inner.contains(u'*') ? QString() : inner;
}

QString innerLink(const QUrl &link)
{
    const QString host = link.host();
    const QString path = link.path();
    if (hostIs(host, u"safelinks.protection.outlook.com"))
        return queryValue(link, QStringLiteral("url"));
    if (host == u"urldefense.proofpoint.com" && path == u"/v2/url")
        return urlDefenseV2(link);
    if (host == u"urldefense.com" && path.startsWith(u"/v3/__"))
        return urlDefenseV3(link);
    if (host == u"linkprotect.cudasvc.com" && path == u"/url")
        return queryValue(link, QStringLiteral("a"));
    if ((host == u"www.google.com" || host == u"google.com") && path == u"/url") {
        const QString q = queryValue(link, QStringLiteral("q"));
        return q.isEmpty() ? queryValue(link, QStringLiteral("url")) : q;
    }
    return {};
}

} // namespace

QUrl GatewayLinks::unwrap(const QUrl &link)
{
    QUrl current = link;
    for (int depth = 0; depth < maxNesting; ++depth) {
        const QString scheme = current.scheme().toLower();
        if (scheme != u"http" && scheme != u"https")
            break;
        const QString inner = innerLink(current);
        if (inner.isEmpty())
            break;
        const QUrl next(inner);
        if (!next.isValid() || next.scheme().isEmpty())
            break;
        current = next;
    }
    return current;
}

} // namespace quenrow
