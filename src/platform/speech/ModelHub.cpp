/*
 * Works out which hub to download from and the address of each model file on it. The setting is
 * read afresh on each call, so a change takes effect with the next download.
 */
#include "platform/speech/ModelHub.h"

#include "platform/defaults/UserDefaults.h"

namespace quenrow {

const QString ModelHub::baseURLKey = QStringLiteral("modelHubBaseURL");
const QString ModelHub::defaultBaseURL = QStringLiteral("https://huggingface.co");

namespace {

// The host test turns away addresses such as "https:/models", which have a scheme but name no
// server.
bool isWebAddress(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == u"https" || url.scheme() == u"http");
}

} // namespace

QUrl ModelHub::baseURL(const UserDefaults &defaults)
{
    const QUrl configured(defaults.stringValue(baseURLKey).value_or(QString()).trimmed(),
                          QUrl::StrictMode);
    return isWebAddress(configured) ? configured : QUrl(defaultBaseURL);
}

QString ModelHub::hostName(const UserDefaults &defaults)
{
    return baseURL(defaults).host();
}

QUrl ModelHub::fileURL(const QUrl &base, const ModelFile &file)
{
    // Trailing slashes go first, so a base path of "/mirror/" gives "/mirror/{repository}/..."
    // without a double slash.
    QString path = base.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    path +=
        u'/' + file.repository + QStringLiteral("/resolve/") + file.revision + u'/' + file.fileName;
    QUrl url = base;
    url.setPath(path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

bool ModelHub::allowsRedirect(const QUrl &from, const QUrl &to)
{
    if (!isWebAddress(to))
        return false;
    return !(from.scheme() == u"https" && to.scheme() != u"https");
}

} // namespace quenrow
