/*
 * Builds the texts of a pane for paired local apps: the server address, pairing dates, the revoke
 * prompt and the webhook hint. It also trims typed input. pairedLine converts a moment to the
 * user's local day and leaves the formatting to localDate, which uses ICU.
 */
#include "settings/ConnectedAppsText.h"

#include <memory>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace quenrow {

const QString ConnectedAppsText::title = QStringLiteral("Connected Apps");
const QString ConnectedAppsText::subtitle = QStringLiteral(
    "Local apps that can fetch your transcripts. Everything is opt-in, per-app, and revocable.");
const QString ConnectedAppsText::exampleWebhook =
    QStringLiteral("https://example.com/quenrow-hook");

QString ConnectedAppsText::serverAddress(qint64 port)
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port);
}

QString ConnectedAppsText::pairedLine(const QDateTime &createdAt, const QLocale &locale)
{
    return QStringLiteral("Paired ") + localDate(createdAt.toLocalTime().date(), locale);
}

QString ConnectedAppsText::localDate(const QDate &date, const QLocale &locale)
{
    // Qt's long format carries the weekday; ICU's long date style is the date alone.
    const QByteArray name =
        locale.language() == QLocale::C ? QByteArrayLiteral("en_US") : locale.name().toLatin1();
    // The factory hands over ownership and can return null, hence the smart pointer and the
    // fallback to Qt's short date below.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kLong, icu::Locale(name.constData())));
    if (!format)
        return locale.toString(date, QLocale::ShortFormat);
    // The calendar day is already the user's; format it at noon UTC so no zone moves it.
    format->adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
    const UDate noon = UDate(QDateTime(date, QTime(12, 0), Qt::UTC).toMSecsSinceEpoch());
    icu::UnicodeString text;
    format->format(noon, text);
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

QString ConnectedAppsText::revokeTitle(const std::optional<QString> &name)
{
    // A missing name gives "Revoke app?".
    return QStringLiteral("Revoke ") + name.value_or(QStringLiteral("app")) + u'?';
}

QString ConnectedAppsText::revokeMessage(const QString &name)
{
    return name
        + QStringLiteral(" will lose API access immediately. This can't be undone — you'll have "
                         "to re-pair to restore it.");
}

QString ConnectedAppsText::webhookError()
{
    return QStringLiteral("Enter a full URL, like ") + exampleWebhook;
}

QString ConnectedAppsText::trimSpacesAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    // The begin < end bound stops the scan on text that is all blanks, which then returns empty. A
    // line break ends either scan, so blanks in front of a trailing one are kept.
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace quenrow
