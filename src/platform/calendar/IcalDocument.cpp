/*
 * Turns the bytes of an iCalendar text into a read-only document of indexed events and to-dos.
 * parse() checks the wrapper, closes a text that was cut off, converts it to UTF-8 and hands it to
 * libical; index() then walks each VCALENDAR for its name, colour and items, and drops what is too
 * old or finished. The document owns the component tree and the time resolvers, and its items
 * point into both, so no item may outlive its document.
 */
#include "platform/calendar/IcalDocument.h"

#include "platform/calendar/IcalRecurrence.h"

#include <QCryptographicHash>
#include <QStringDecoder>

#include <limits>
#include <mutex>

namespace quenrow {

namespace {

void makeErrorsNonFatal()
{
    // The setting is global to the process and parsing may run on several threads, hence the once
    // flag. With fatal errors on, libical can abort the program over a malformed calendar.
    static std::once_flag once;
    std::call_once(once, [] { icalerror_set_errors_are_fatal(0); });
}

// Copies the string, since libical keeps ownership of what it returns; null gives an empty string.
QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

QString xPropertyValue(icalcomponent *component, const char *name)
{
    for (icalproperty *property = icalcomponent_get_first_property(component, ICAL_X_PROPERTY);
         property; property = icalcomponent_get_next_property(component, ICAL_X_PROPERTY)) {
        // Names are compared without regard to case, and the first match decides even if its value
        // is empty.
        if (qstricmp(icalproperty_get_x_name(property), name) == 0)
            return text(icalproperty_get_x(property));
    }
    return {};
}

QString propertyText(icalcomponent *component, icalproperty_kind kind)
{
    icalproperty *property = icalcomponent_get_first_property(component, kind);
    icalvalue *value = property ? icalproperty_get_value(property) : nullptr;
    if (!value)
        return {};
    // A text value is read unescaped, so "Work\, home" gives "Work, home"; the string form used
    // for other value types would keep the backslash.
    return icalvalue_isa(value) == ICAL_TEXT_VALUE
        ? text(icalvalue_get_text(value))
        : text(icalproperty_get_value_as_string(property));
}

bool isCancelled(icalcomponent *component)
{
    icalproperty *status = icalcomponent_get_first_property(component, ICAL_STATUS_PROPERTY);
    return status && icalproperty_get_status(status) == ICAL_STATUS_CANCELLED;
}

// Completed or cancelled: a to-do no query returns.
bool isFinished(icalcomponent *todo)
{
    icalproperty *status = icalcomponent_get_first_property(todo, ICAL_STATUS_PROPERTY);
    const icalproperty_status value = status ? icalproperty_get_status(status) : ICAL_STATUS_NONE;
    // A COMPLETED date is enough by itself: a to-do that has one counts as finished even if its
    // STATUS says NEEDS-ACTION.
    return value == ICAL_STATUS_COMPLETED || value == ICAL_STATUS_CANCELLED
        || icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY);
}

// Older Outlook exports are Windows-1252. Where that differs from Latin-1.
constexpr char16_t windows1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// libical reads UTF-8; text that is not valid UTF-8 is taken as Windows-1252.
QByteArray asUtf8(const QByteArray &text)
{
    // Stateless makes a sequence cut off at the end of the text an error instead of something kept
    // for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works lazily: this conversion to QString is what runs it, so hasError() means
    // nothing before this line.
    const QString decoded = utf8(text);
    if (!utf8.hasError())
        return text;
    QString converted;
    converted.reserve(text.size());
    for (const char byte : text) {
        // A plain char may be signed, and a negative value would miss the range test below.
        const auto value = static_cast<unsigned char>(byte);
        // Byte 0x93 takes table entry 0x13, U+201C; byte 0xE9 is outside the range and becomes
        // U+00E9 directly.
        converted.append(value >= 0x80 && value < 0xA0 ? QChar(windows1252High[value - 0x80])
                                                       : QChar(value));
    }
    return converted.toUtf8();
}

// The length of the text up to the end of its last complete component inside
// VCALENDAR, or -1 when none is complete. A line that starts with a blank
// continues the one before, so BEGIN and END are only ever at line starts.
qsizetype lastCompleteComponentEnd(const QByteArray &text)
{
    qsizetype end = -1;
    int depth = 0;
    for (qsizetype start = 0; start < text.size();) {
        qsizetype next = text.indexOf('\n', start);
        next = next < 0 ? text.size() : next + 1;
        const QByteArray line = text.mid(start, next - start).trimmed().toUpper();
        if (line.startsWith("BEGIN:")) {
            ++depth;
        } else if (line.startsWith("END:")) {
            // Depth 1 is directly inside VCALENDAR. For VCALENDAR, VEVENT, VALARM the depth goes
            // 1, 2, 3; END:VALARM brings it to 2 and records nothing, END:VEVENT brings it to 1
            // and moves `end` past that line. If a second VEVENT is then cut short, `end` still
            // marks the first.
            if (--depth == 1)
                end = next;
            if (depth < 1)
                return end;
        }
        start = next;
    }
    return end;
}

} // namespace

IcalDocument::~IcalDocument()
{
    // Null when parsing failed or when parse() already gave up the tree of a document without
    // items.
    if (m_root)
        icalcomponent_free(m_root);
}

Result<std::shared_ptr<const IcalDocument>, IcalDocument::ParseError>
IcalDocument::parse(const QByteArray &input, const QDateTime &keepFrom)
{
    makeErrorsNonFatal();

    QByteArray text = input;
    // A byte order mark would make the BEGIN:VCALENDAR test fail.
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    const QByteArray trimmed = text.trimmed().toUpper();
    // A login page instead of a feed, or a file caught half-written.
    if (!trimmed.startsWith("BEGIN:VCALENDAR"))
        return Failure {ParseError {
            CalendarSourceError::malformed,
            trimmed.startsWith('<')
                ? QStringLiteral("it is a web page, not a calendar")
                : QStringLiteral("it is not a calendar: it does not begin with BEGIN:VCALENDAR")}};
    // libical takes a C string and would silently stop at the first NUL.
    if (text.contains('\0'))
        return Failure {
            ParseError {CalendarSourceError::malformed, QStringLiteral("it holds NUL bytes")}};
    bool truncated = false;
    if (!trimmed.endsWith("END:VCALENDAR")) {
        // An interrupted export or download: what is complete is still the
        // user's meetings; the component cut in half is left out.
        const qsizetype end = lastCompleteComponentEnd(text);
        if (end < 0)
            return Failure {ParseError {CalendarSourceError::malformed,
                                        QStringLiteral("it ends before END:VCALENDAR")}};
        text.truncate(end);
        // The newline is missing when the input stopped right after an END line; without one,
        // END:VCALENDAR would be glued to that line.
        if (!text.endsWith('\n'))
            text.append("\r\n");
        text.append("END:VCALENDAR\r\n");
        truncated = true;
    }
    // Converted only after the cut: half a multi-byte character in the dropped tail would
    // otherwise make the whole text count as Windows-1252.
    text = asUtf8(text);

    std::shared_ptr<IcalDocument> document(new IcalDocument);
    document->m_truncated = truncated;
    // Stored in the document at once, so the destructor frees the tree on the failure returns
    // below.
    document->m_root = icalparser_parse_string(text.constData());
    if (!document->m_root)
        return Failure {ParseError {CalendarSourceError::malformed,
                                    QStringLiteral("libical could not parse it")}};

    icalcomponent *root = document->m_root;
    // One calendar is the root itself; for several in a row libical wraps them in an XROOT
    // component.
    if (icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT) {
        document->index(root, keepFrom);
    } else if (icalcomponent_isa(root) == ICAL_XROOT_COMPONENT) {
        for (icalcomponent *calendar =
                 icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT);
             calendar; calendar = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT))
            document->index(calendar, keepFrom);
    }
    if (document->m_resolvers.empty())
        return Failure {
            ParseError {CalendarSourceError::malformed, QStringLiteral("it holds no VCALENDAR")}};
    // Nothing left to ask about (a vdir item of the past): keep only the summary.
    if (document->m_items.isEmpty()) {
        icalcomponent_free(document->m_root);
        document->m_root = nullptr;
        document->m_resolvers.clear();
    }

    // Taken over the input as received, not the repaired text, so it can be compared with the hash
    // of the same raw bytes.
    document->m_contentHash = QCryptographicHash::hash(input, QCryptographicHash::Sha1);
    return std::shared_ptr<const IcalDocument>(std::move(document));
}

void IcalDocument::index(icalcomponent *calendar, const QDateTime &keepFrom)
{
    // Items keep a raw pointer to their resolver; holding each by unique_ptr keeps that address
    // valid when the vector grows.
    m_resolvers.push_back(std::make_unique<IcalTimeResolver>(calendar));
    IcalTimeResolver *resolver = m_resolvers.back().get();

    // With several VCALENDARs the first name found wins, and likewise the first usable colour.
    if (m_calendarName.isEmpty()) {
        m_calendarName = xPropertyValue(calendar, "X-WR-CALNAME").trimmed();
        if (m_calendarName.isEmpty())
            m_calendarName = propertyText(calendar, ICAL_NAME_PROPERTY).trimmed();
    }
    if (m_color.isEmpty()) {
        m_color = normalizedColor(xPropertyValue(calendar, "X-APPLE-CALENDAR-COLOR").trimmed());
        if (m_color.isEmpty())
            m_color = normalizedColor(propertyText(calendar, ICAL_COLOR_PROPERTY).trimmed());
    }

    // Without a valid `keepFrom` the limit is the smallest value, which nothing is below, so no
    // event is dropped.
    const qint64 keepFromMs =
        keepFrom.isValid() ? keepFrom.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    // Collected first and removed after the loop, because removing a component while walking its
    // parent would disturb libical's position.
    QList<icalcomponent *> past;
    for (icalcomponent *component = icalcomponent_get_first_component(calendar, ICAL_ANY_COMPONENT);
         component; component = icalcomponent_get_next_component(calendar, ICAL_ANY_COMPONENT)) {
        const icalcomponent_kind kind = icalcomponent_isa(component);
        if (kind != ICAL_VEVENT_COMPONENT && kind != ICAL_VTODO_COMPONENT)
            continue;
        IcalItem item;
        item.component = component;
        item.resolver = resolver;
        item.type = kind == ICAL_VEVENT_COMPONENT ? IcalItem::Type::event : IcalItem::Type::todo;
        item.uid = text(icalcomponent_get_uid(component));
        if (item.uid.isEmpty()) {
            // Items without a UID still need an identifier that survives reloads.
            const QByteArray serialized(icalcomponent_as_ical_string(component));
            // The same text gives the same identifier at each load; an edited item gets a new one,
            // and two identical items share one.
            item.uid = QStringLiteral("sha1-")
                + QString::fromLatin1(
                           QCryptographicHash::hash(serialized, QCryptographicHash::Sha1).toHex());
        }
        item.isOverride =
            icalcomponent_get_first_property(component, ICAL_RECURRENCEID_PROPERTY) != nullptr;
        item.isCancelled = isCancelled(component);
        if (item.type == IcalItem::Type::event) {
            // Set before the age test, so a calendar whose events are all past still counts as an
            // event calendar.
            m_holdsEvents = true;
            IcalRecurrence::computeBounds(item);
            if (item.latest < keepFromMs) {
                past.append(component);
                continue;
            }
        } else {
            m_holdsTodos = true;
            if (keepFrom.isValid() && isFinished(component)) {
                past.append(component);
                continue;
            }
        }
        m_items.append(item);
    }
    for (icalcomponent *component : std::as_const(past)) {
        // Detached first, since libical does not free a component that still has a parent.
        icalcomponent_remove_component(calendar, component);
        icalcomponent_free(component);
    }
}

QString IcalDocument::normalizedColor(QStringView text)
{
    if (!text.startsWith(u'#'))
        return {};
    // "#Fa0" becomes "#ffaa00" and "#FF2968FF" loses its last two digits to become "#ff2968";
    // "#12345", a lone "#" and colour names give an empty string.
    const QStringView digits = text.mid(1);
    for (const QChar c : digits) {
        const QChar lower = c.toLower();
        if (!(c >= u'0' && c <= u'9') && !(lower >= u'a' && lower <= u'f'))
            return {};
    }
    if (digits.size() == 3) {
        QString result = QStringLiteral("#");
        for (const QChar c : digits)
            result += QString(2, c.toLower());
        return result;
    }
    if (digits.size() == 6 || digits.size() == 8)
        return u'#' + digits.first(6).toString().toLower();
    return {};
}

} // namespace quenrow
