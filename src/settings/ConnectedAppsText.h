#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

namespace quenrow {

// The texts of the Connected Apps pane that depend on values, as plain strings.
class ConnectedAppsText
{
public:
    static const QString title;
    static const QString subtitle;
    static const QString exampleWebhook;

    // "http://127.0.0.1:" and the port in plain digits, never grouped.
    static QString serverAddress(qint64 port);
    // "Paired " and the date in the locale's long form without weekday or time,
    // as the user's clock shows it ("Paired June 3, 2025" in en_US).
    static QString pairedLine(const QDateTime &createdAt, const QLocale &locale = QLocale());
    static QString localDate(const QDate &date, const QLocale &locale);
    static QString revokeTitle(const std::optional<QString> &name);
    static QString revokeMessage(const QString &name);
    static QString webhookError();
    // Names and addresses lose surrounding spaces and tabs only, never line breaks.
    static QString trimSpacesAndTabs(const QString &text);

    ConnectedAppsText() = delete;
};

} // namespace quenrow
