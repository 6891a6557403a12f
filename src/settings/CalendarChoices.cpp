/*
 * Holds the logic behind the calendar and reminder lists: lead-time options, search, enabled
 * counts, source states and the splitting of typed addresses. The functions work only on their
 * arguments and return new values, so storing a result is up to the caller. An absent set of
 * enabled identifiers means that everything is enabled, which differs from an empty set. Ages come
 * from BehaviorTexts::relativeTime, and error wording and URL display from CalendarSourceText.
 */
#include "settings/CalendarChoices.h"

#include "calendar/CalendarSourceText.h"
#include "settings/BehaviorTexts.h"

#include <QFileInfo>

namespace quenrow {

const QList<CalendarChoices::Option> &CalendarChoices::calendarLeadOptions()
{
    // 0 stands for having no entry of its own, which is how leadTimeAfterChoosing treats it.
    // Values are in seconds.
    static const QList<Option> options {
        {QStringLiteral("Default"), 0}, {QStringLiteral("30s"), 30}, {QStringLiteral("1m"), 60},
        {QStringLiteral("2m"), 120},    {QStringLiteral("5m"), 300}, {QStringLiteral("10m"), 600},
        {QStringLiteral("15m"), 900},
    };
    return options;
}

const QList<CalendarChoices::Option> &CalendarChoices::reminderLeadOptions()
{
    static const QList<Option> options {
        {QStringLiteral("At due time"), 0},    {QStringLiteral("1 min early"), 60},
        {QStringLiteral("5 min early"), 300},  {QStringLiteral("10 min early"), 600},
        {QStringLiteral("15 min early"), 900},
    };
    return options;
}

// Looks for an exact match and never the nearest option: in calendarLeadOptions 60 gives index 2,
// while 45 gives none, which the caller has to handle.
std::optional<int> CalendarChoices::optionIndex(const QList<Option> &options, qint64 seconds)
{
    for (int i = 0; i < options.size(); ++i) {
        if (options[i].seconds == seconds)
            return i;
    }
    return std::nullopt;
}

bool CalendarChoices::matches(const CalendarInfo &calendar, const QString &query)
{
    return calendar.title.toLower().contains(query)
        || calendar.sourceTitle.toLower().contains(query);
}

QList<CalendarInfo> CalendarChoices::filtered(const QList<CalendarInfo> &calendars,
                                              const QString &search)
{
    if (search.isEmpty())
        return calendars;
    // Lower-cased once, ahead of the loop, because matches lowers only the titles and compares the
    // query as given.
    const QString query = search.toLower();
    QList<CalendarInfo> result;
    for (const CalendarInfo &calendar : calendars) {
        if (matches(calendar, query))
            result.append(calendar);
    }
    return result;
}

QString CalendarChoices::calendarCount(const std::optional<QSet<QString>> &enabled,
                                       qsizetype listed)
{
    // With 4 calendars listed, no stored set gives "4 of 4 enabled", while an empty stored set
    // gives "0 of 4 enabled".
    const qsizetype count = enabled ? enabled->size() : listed;
    return QStringLiteral("%1 of %2 enabled").arg(count).arg(listed);
}

QString CalendarChoices::reminderListCount(const std::optional<QSet<QString>> &enabled,
                                           qsizetype listed)
{
    if (!enabled)
        return QStringLiteral("All ") + QString::number(listed) + QStringLiteral(" enabled");
    return QString::number(enabled->size()) + QStringLiteral(" of ") + QString::number(listed)
        + QStringLiteral(" enabled");
}

QMap<QString, qint64> CalendarChoices::leadTimeAfterChoosing(QMap<QString, qint64> leadTimes,
                                                             const QString &calendarID,
                                                             qint64 seconds)
{
    // The default is stored as a missing key, so a 0 is never inserted. The map came in by value,
    // which leaves the caller's copy untouched.
    if (seconds == 0)
        leadTimes.remove(calendarID);
    else
        leadTimes.insert(calendarID, seconds);
    return leadTimes;
}

CalendarChoices::SourceState CalendarChoices::sourceState(const CalendarSourceStatus &status,
                                                          const QDateTime &now)
{
    // Worked out ahead of the switch because the ready and failed states both use it. It stays
    // empty when no valid update time is known.
    const QString updated = status.updatedAt.isValid()
        ? QStringLiteral("Updated ") + BehaviorTexts::relativeTime(status.updatedAt, now)
        : QString();
    switch (status.state) {
    case CalendarSourceStatus::State::loading:
        return {QStringLiteral("Loading…"), false};
    case CalendarSourceStatus::State::ready:
        return {updated.isEmpty() ? QStringLiteral("Updated") : updated, false};
    case CalendarSourceStatus::State::failed:
        // Leaves the switch so that the error text is built below, where a missing error code is
        // read as unreadable.
        break;
    }
    QString text = CalendarSourceText::errorText(
        status.error.value_or(CalendarSourceError::unreadable), status.detail);
    // Still serving what it read before.
    if (status.hasContent && !updated.isEmpty())
        text += QStringLiteral(" ") + updated + u'.';
    return {text, true};
}

QString CalendarChoices::sourceTitle(const CalendarSource &source,
                                     const QList<CalendarInfo> &calendars)
{
    if (!source.title.isEmpty())
        return source.title;
    // Only a single calendar can lend its title; with several, none speaks for the whole source.
    if (calendars.size() == 1 && !calendars.first().title.isEmpty())
        return calendars.first().title;
    if (source.kind == CalendarSource::Kind::url)
        return CalendarSourceText::displayLocation(source);
    return QFileInfo(source.location).fileName();
}

QStringList CalendarChoices::parseAddresses(const QString &text)
{
    QStringList addresses;
    for (const QString &part : text.split(u',')) {
        // Trimming comes before the empty test, so "a, ,b," yields just a and b.
        const QString address = part.trimmed();
        if (!address.isEmpty())
            addresses.append(address);
    }
    return addresses;
}

} // namespace quenrow
