/*
 * Turns calendar source errors and locations into text for the user.
 */
#include "calendar/CalendarSourceText.h"

#include <QUrl>

namespace quenrow {

QString CalendarSourceText::errorText(CalendarSourceError error, const QString &detail)
{
    QString text = description(error);
    if (detail.isEmpty())
        return text;
    // "Failed." with the detail "timeout" becomes "Failed: timeout.", with a single full stop.
    if (text.endsWith(u'.'))
        text.chop(1);
    return text + QStringLiteral(": ") + detail + u'.';
}

QString CalendarSourceText::displayLocation(const CalendarSource &source)
{
    if (source.kind != CalendarSource::Kind::url)
        return source.location;
    // An address that does not parse gives an empty string, not the raw location.
    QUrl url(source.location);
    if (!url.isValid())
        return QString();
    url.setUserInfo(QString());
    url.setQuery(QString());
    url.setFragment(QString());
    return url.toDisplayString();
}

} // namespace quenrow
