/*
 * Converts between QDateTime and fixed-width UTC text. Parsing goes by position: the length is
 * settled first, then the separators, the digit groups and the zone, and only then does Qt judge
 * whether the date and time exist. Each failed step gives an empty optional, so no partly read
 * value gets out.
 */
#include "base/Iso8601.h"

namespace quenrow {

namespace {

// Reads exactly `count` ASCII digits at `pos`, or -1.
int digits(QStringView text, qsizetype pos, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = text[pos + i];
        // Comparing with '0' and '9' keeps out digits of other scripts, which QChar::isDigit()
        // would accept.
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

} // namespace

QString Iso8601::format(const QDateTime &dateTime)
{
    const QDateTime utc = dateTime.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", d.year(), d.month(), d.day(),
                             t.hour(), t.minute(), t.second());
}

std::optional<QDateTime> Iso8601::parse(QStringView text)
{
    // 19 characters of date and time, then "Z" (20) or an offset (25).
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    // The length check above makes each fixed index valid.
    if (text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':'
        || text[16] != u':')
        return std::nullopt;
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;

    int offsetSeconds = 0;
    if (text.size() == 20) {
        if (text[19] != u'Z')
            return std::nullopt;
    } else {
        const QChar sign = text[19];
        if ((sign != u'+' && sign != u'-') || text[22] != u':')
            return std::nullopt;
        const int offsetHours = digits(text, 20, 2);
        const int offsetMinutes = digits(text, 23, 2);
        if (offsetHours < 0 || offsetMinutes < 0 || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        // "-05:30" gives (5 * 3600 + 30 * 60) * -1 = -19800.
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (sign == u'-' ? -1 : 1);
    }

    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // Digits alone let through February 30 or 24:00:00; both are refused here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The text is local to its offset, so the offset is taken away: 11:05+02:00 becomes 09:05 UTC.
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

} // namespace quenrow
