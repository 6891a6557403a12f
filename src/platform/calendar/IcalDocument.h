#pragma once

#include "base/Result.h"
#include "platform/calendar/CalendarSource.h"
#include "platform/calendar/IcalTime.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <libical/ical.h>
#include <limits>
#include <memory>
#include <vector>

namespace quenrow {

// One VEVENT or VTODO of a document.
struct IcalItem
{
    enum class Type { event, todo };

    icalcomponent *component = nullptr;
    IcalTimeResolver *resolver = nullptr; // of the calendar the item belongs to
    Type type = Type::event;
    QString uid;
    bool isOverride = false; // carries a RECURRENCE-ID
    bool isCancelled = false;
    // Every occurrence lies within these instants (ms since 1970, with a day to
    // spare for floating times), so queries skip far-away items without expanding.
    qint64 earliest = std::numeric_limits<qint64>::min();
    qint64 latest = std::numeric_limits<qint64>::max();
};

// One parsed iCalendar text: a file, a vdir item or a downloaded feed.
//
// libical components cache lookups inside themselves, so a document is used by
// one thread at a time: the loader builds it, then hands it to the main thread
// and never touches its components again. items() is plain data and may be read
// anywhere.
class IcalDocument
{
public:
    ~IcalDocument();
    IcalDocument(const IcalDocument &) = delete;
    IcalDocument &operator=(const IcalDocument &) = delete;

    struct ParseError
    {
        CalendarSourceError code = CalendarSourceError::malformed;
        QString detail;
    };
    // Events that ended before `keepFrom` and finished to-dos are dropped
    // right after parsing: queries only look ahead, and a calendar's history is
    // most of its size.
    static Result<std::shared_ptr<const IcalDocument>, ParseError>
    parse(const QByteArray &text, const QDateTime &keepFrom = {});

    const QList<IcalItem> &items() const { return m_items; }
    // Also counting the items dropped as past.
    bool holdsEvents() const { return m_holdsEvents; }
    bool holdsTodos() const { return m_holdsTodos; }
    const QByteArray &contentHash() const { return m_contentHash; }
    // The text ended before END:VCALENDAR: only its complete components were read.
    bool isTruncated() const { return m_truncated; }
    static QString truncatedDetail()
    {
        return QStringLiteral("it ends before END:VCALENDAR; its complete events are shown");
    }
    // X-WR-CALNAME or NAME, and X-APPLE-CALENDAR-COLOR or COLOR as "#rrggbb".
    const QString &calendarName() const { return m_calendarName; }
    const QString &color() const { return m_color; }

    // "#rgb", "#rrggbb" or "#rrggbbaa" as "#rrggbb"; anything else as empty.
    static QString normalizedColor(QStringView text);

private:
    IcalDocument() = default;
    void index(icalcomponent *calendar, const QDateTime &keepFrom);

    icalcomponent *m_root = nullptr;
    std::vector<std::unique_ptr<IcalTimeResolver>> m_resolvers;
    QList<IcalItem> m_items;
    QByteArray m_contentHash;
    QString m_calendarName;
    QString m_color;
    bool m_holdsEvents = false;
    bool m_holdsTodos = false;
    bool m_truncated = false;
};

} // namespace quenrow
