/*
 * Formats times in two ways: a fixed 12-hour form put together by hand, and a locale-dependent
 * form that ICU produces, with Qt's short format as the fallback.
 */
#include "base/DateTimeText.h"

#include <memory>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace quenrow {

QString DateTimeText::clockTime(const QTime &time)
{
    // Hours 0 and 12 both leave remainder 0 and show as 12: 00:05 gives 12:05am, 13:05 gives
    // 1:05pm.
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QStringLiteral("%1:%2%3")
        .arg(hour12)
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? QStringLiteral("am") : QStringLiteral("pm"));
}

QString DateTimeText::mediumDateShortTime(const QDateTime &dateTime, const QLocale &locale,
                                          const QTimeZone &zone)
{
    // Qt has no medium date style.
    const QByteArray localeName =
        locale.language() == QLocale::C ? QByteArrayLiteral("en_US") : locale.name().toLatin1();
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale(localeName.constData())));
    QString text;
    if (format) {
        const QByteArray zoneId = zone.isValid() ? zone.id() : QByteArrayLiteral("UTC");
        // The formatter takes ownership of the new zone, so it isn't deleted here.
        format->adoptTimeZone(
            icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId.constData())));
        icu::UnicodeString formatted;
        format->format(UDate(double(dateTime.toMSecsSinceEpoch())), formatted);
        // Both types hold UTF-16 units; the length is passed because ICU's buffer need not end in
        // a null.
        text = QString(reinterpret_cast<const QChar *>(formatted.getBuffer()), formatted.length());
    }
    // Reached without a formatter, or when ICU gave no text.
    if (text.isEmpty())
        text = locale.toString(dateTime.toTimeZone(zone), QLocale::ShortFormat);
    return text;
}

} // namespace quenrow
