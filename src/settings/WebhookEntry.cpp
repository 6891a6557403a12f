/*
 * Sorts typed text into three outcomes: blank removes, an unparsable address or another scheme is
 * refused, and the rest is saved.
 */
#include "settings/WebhookEntry.h"

#include "settings/ConnectedAppsText.h"

#include <QUrl>

namespace quenrow {

WebhookEntry WebhookEntry::check(const QString &typed)
{
    const QString text = ConnectedAppsText::trimSpacesAndTabs(typed);
    if (text.isEmpty())
        return {Outcome::remove, {}};
    const QUrl url(text, QUrl::StrictMode);
    // Empty braces keep the default outcome, reject.
    if (!url.isValid())
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return {};
    return {Outcome::save, WebhookAddress::fromText(text)};
}

} // namespace quenrow
