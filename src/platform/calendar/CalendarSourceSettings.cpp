/*
 * Keeps the user's calendar sources, own addresses and dismissed locations in memory and in one
 * JSON file. load() fills the lists and then looks for local calendars at the usual places. Each
 * change edits the lists first, calls save(), and puts the old lists back if saving fails, so
 * memory never claims more than was stored. Locations pass through normalizedLocation() both when
 * added and when read, which lets duplicates be found by comparing plain strings. Entries that
 * cannot be understood are carried along and written back.
 */
#include "platform/calendar/CalendarSourceSettings.h"

#include "BuildInfo.h"
#include "base/AtomicFile.h"
#include "base/JsonWriter.h"
#include "base/Logging.h"
#include "base/Uuid.h"
#include "platform/calendar/IcalItemReader.h"
#include "platform/paths/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcCalendarSources, "CalendarSources")

namespace {

// A file of exactly 1,048,576 bytes is still read. A larger one is not parsed and counts as
// damaged.
constexpr qint64 maxSettingsBytes = 1024 * 1024;

QJsonObject toJson(const CalendarSource &source)
{
    return QJsonObject {
        {QStringLiteral("identifier"), source.identifier},
        {QStringLiteral("kind"), CalendarSource::kindName(source.kind)},
        {QStringLiteral("location"), source.location},
        {QStringLiteral("title"), source.title},
    };
}

// Gives nothing unless the kind is known, the identifier is a UUID and the location is acceptable.
// It doesn't check that the file or folder exists, so a source on an unmounted disk stays in the
// list.
std::optional<CalendarSource> fromJson(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    const auto kind = CalendarSource::kindFromName(object.value(QStringLiteral("kind")).toString());
    const QString identifier = object.value(QStringLiteral("identifier")).toString();
    if (!kind || !Uuid::parse(identifier))
        return std::nullopt;
    // The file may have been edited by hand, so the location gets the same treatment as one passed
    // to add().
    const auto location = CalendarSourceSettings::normalizedLocation(
        *kind, object.value(QStringLiteral("location")).toString());
    if (!location)
        return std::nullopt;
    CalendarSource source;
    // Writing the parsed value out again gives every identifier the same spelling, which matters
    // because remove() compares identifiers as strings.
    source.identifier = Uuid::toString(*Uuid::parse(identifier));
    source.kind = *kind;
    source.location = *location;
    source.title = object.value(QStringLiteral("title")).toString();
    return source;
}

// Each call makes a new identifier, so the same calendar discovered twice has two different ones.
// That is why adopt() matches by location.
CalendarSource newSource(CalendarSource::Kind kind, const QString &location, const QString &title)
{
    return CalendarSource {Uuid::toString(Uuid::create()), kind, location, title};
}

} // namespace

CalendarSourceSettings::CalendarSourceSettings(const QString &path)
    : m_path(path)
{ }

QString CalendarSourceSettings::defaultPath()
{
    return XdgPaths::configHome() + u'/' + QString::fromLatin1(BuildInfo::applicationId)
        + QStringLiteral("/calendar-sources.json");
}

void CalendarSourceSettings::load()
{
    // Everything is reset first, so a second load() neither doubles entries nor keeps an old
    // damaged flag.
    m_sources.clear();
    m_ownAddresses.clear();
    m_dismissed.clear();
    m_unknownEntries = {};
    m_damaged = false;

    QFile file(m_path);
    if (!file.exists()) {
        // Written even when nothing is found, so the user sees where the list lives;
        // a save that just failed is not tried (and reported) twice.
        const Adoption adoption = adopt();
        // When adopt() has added something it has also saved, so save() runs here only if nothing
        // was found.
        if (adoption.added.isEmpty() && !adoption.saveFailed && !save())
            qCWarning(lcCalendarSources) << "Could not save the calendar list:" << m_path;
        return;
    }

    // The document stays null when the file cannot be opened or is too large. Both cases, like
    // broken JSON or a top-level array, then fail the isObject() test.
    QJsonParseError error {};
    QJsonDocument document;
    if (file.open(QIODevice::ReadOnly) && file.size() <= maxSettingsBytes)
        document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isObject()) {
        // The lists stay empty and the file stays where it is. The flag holds back discovery and
        // tells save() to move the file aside first.
        m_damaged = true;
        qCWarning(lcCalendarSources)
            << "The calendar list is damaged and was not read:" << m_path << error.errorString();
        return;
    }

    const QJsonObject root = document.object();
    for (const QJsonValue entry : root.value(QStringLiteral("sources")).toArray()) {
        const auto source = fromJson(entry);
        if (!source) {
            qCWarning(lcCalendarSources) << "Skipped an unreadable calendar source entry";
            // The raw JSON is kept so that save() can write it back; otherwise the next change to
            // the list would erase the entry.
            m_unknownEntries.append(entry);
            continue;
        }
        m_sources.append(*source);
    }
    for (const QJsonValue address : root.value(QStringLiteral("ownAddresses")).toArray()) {
        const QString normalized = IcalItemReader::normalizedAddress(address.toString());
        if (!normalized.isEmpty() && !m_ownAddresses.contains(normalized))
            m_ownAddresses.append(normalized);
    }
    for (const QJsonValue location : root.value(QStringLiteral("dismissedLocations")).toArray()) {
        if (const QString path = location.toString();
            !path.isEmpty() && !m_dismissed.contains(path))
            m_dismissed.append(path);
    }
    // Must come after all three lists are filled: adopt() checks sources and dismissed locations,
    // and its save() writes the own addresses too.
    adoptDiscovered();
}

QList<CalendarSource> CalendarSourceSettings::adoptDiscovered()
{
    return adopt().added;
}

CalendarSourceSettings::Adoption CalendarSourceSettings::adopt()
{
    // Saving moves a damaged file aside. That should follow from a change the user makes, not from
    // a calendar happening to turn up.
    if (m_damaged)
        return {};
    QList<CalendarSource> added;
    for (const CalendarSource &found : discover()) {
        const bool listed = std::any_of(m_sources.cbegin(), m_sources.cend(), [&](const auto &s) {
            return s.location == found.location;
        });
        if (listed || m_dismissed.contains(found.location))
            continue;
        m_sources.append(found);
        added.append(found);
    }
    // Without this, each periodic look for calendars would rewrite the file.
    if (added.isEmpty())
        return {};
    if (const auto saved = save(); !saved) {
        // The new sources sit at the end, so shortening the list removes just those: with five
        // listed and two found, 7 - 2 leaves the original five.
        m_sources.resize(m_sources.size() - added.size());
        qCWarning(lcCalendarSources) << "Could not save the calendar list:" << m_path;
        return {{}, true};
    }
    for (const CalendarSource &source : std::as_const(added))
        qCInfo(lcCalendarSources) << "Found calendar" << source.location;
    return {added, false};
}

// All checks come before the first change, so an early failure leaves nothing to undo. For a
// subscription only the form of the address is checked; whether it can be downloaded shows later.
Result<CalendarSource, CalendarSourceError> CalendarSourceSettings::add(CalendarSource::Kind kind,
                                                                        const QString &location,
                                                                        const QString &title)
{
    const auto normalized = normalizedLocation(kind, location);
    if (!normalized)
        return Failure {normalized.error()};
    // Both sides are normalized, so a folder given with a trailing slash matches the same folder
    // listed without one.
    for (const CalendarSource &source : std::as_const(m_sources)) {
        if (source.kind == kind && source.location == *normalized)
            return Failure {CalendarSourceError::duplicate};
    }
    if (kind != CalendarSource::Kind::url) {
        const QFileInfo info(*normalized);
        if (!info.exists())
            return Failure {CalendarSourceError::notFound};
        // The path must be what the kind says: a folder offered as Kind::file compares true with
        // false and is refused.
        if (info.isDir() != (kind == CalendarSource::Kind::folder))
            return Failure {CalendarSourceError::invalidLocation};
        if (!info.isReadable())
            return Failure {CalendarSourceError::unreadable};
    }

    const CalendarSource source = newSource(kind, *normalized, title.trimmed());
    m_sources.append(source);
    // Added by hand, a dismissed discovery location is the user's again.
    const QStringList dismissedBefore = m_dismissed;
    m_dismissed.removeAll(*normalized);
    // The source was appended last and the dismissed list was copied, so both can be restored
    // exactly.
    if (const auto saved = save(); !saved) {
        m_sources.removeLast();
        m_dismissed = dismissedBefore;
        return Failure {saved.error()};
    }
    return source;
}

Result<void, CalendarSourceError> CalendarSourceSettings::remove(const QString &identifier)
{
    const auto found =
        std::find_if(m_sources.cbegin(), m_sources.cend(),
                     [&](const CalendarSource &s) { return s.identifier == identifier; });
    if (found == m_sources.cend())
        return Failure {CalendarSourceError::notFound};
    // Copied before anything is edited, for the rollback below. QList shares its data until one
    // side changes, so the copy costs little.
    const QList<CalendarSource> before = m_sources;
    const QStringList dismissedBefore = m_dismissed;
    // A removed calendar at a discovery location must be remembered as dismissed, or the next
    // adopt() would find it and add it again. Other paths and subscriptions are never discovered,
    // so they need no such note.
    if (found->kind != CalendarSource::Kind::url && discoveryLocations().contains(found->location)
        && !m_dismissed.contains(found->location))
        m_dismissed.append(found->location);
    m_sources.erase(found);
    if (const auto saved = save(); !saved) {
        m_sources = before;
        m_dismissed = dismissedBefore;
        return saved;
    }
    return Success {};
}

Result<void, CalendarSourceError>
CalendarSourceSettings::setOwnAddresses(const QStringList &addresses)
{
    // Blank results and repeats are dropped after normalizing, so two spellings that normalize
    // alike are stored once.
    QStringList normalized;
    for (const QString &address : addresses) {
        const QString value = IcalItemReader::normalizedAddress(address);
        if (!value.isEmpty() && !normalized.contains(value))
            normalized.append(value);
    }
    const QStringList before = m_ownAddresses;
    m_ownAddresses = normalized;
    if (const auto saved = save(); !saved) {
        m_ownAddresses = before;
        return saved;
    }
    return Success {};
}

// The order matters to discover(): the first entry is looked for as a folder, all later ones as
// files.
QStringList CalendarSourceSettings::discoveryLocations()
{
    const QString dataHome = QDir::cleanPath(XdgPaths::dataHome());
    // The vdir root first; then Evolution's "On This Computer" calendar and task
    // list, both called Personal there.
    return {dataHome + QStringLiteral("/calendars"),
            dataHome + QStringLiteral("/evolution/calendar/system/calendar.ics"),
            dataHome + QStringLiteral("/evolution/tasks/system/tasks.ics")};
}

// Only looks at the disk and changes no list. The results carry fresh identifiers, which become
// lasting only if adopt() keeps them.
QList<CalendarSource> CalendarSourceSettings::discover()
{
    QList<CalendarSource> found;
    const QStringList locations = discoveryLocations();
    if (QFileInfo(locations.first()).isDir())
        found.append(newSource(CalendarSource::Kind::folder, locations.first(), {}));
    for (const QString &file : locations.mid(1)) {
        if (QFileInfo(file).isFile())
            found.append(newSource(CalendarSource::Kind::file, file, QStringLiteral("Personal")));
    }
    return found;
}

Result<QString, CalendarSourceError>
CalendarSourceSettings::normalizedLocation(CalendarSource::Kind kind, const QString &location)
{
    const QString trimmed = location.trimmed();
    // System calls end a path at a null character, so a location containing one could name a
    // different file from the one shown.
    if (trimmed.isEmpty() || trimmed.contains(QChar(0)))
        return Failure {CalendarSourceError::invalidLocation};
    if (kind != CalendarSource::Kind::url) {
        if (!QDir::isAbsolutePath(trimmed))
            return Failure {CalendarSourceError::invalidLocation};
        return QDir::cleanPath(trimmed);
    }

    // Strict parsing refuses malformed addresses instead of repairing them. The host is checked
    // separately because a URL can be valid without one.
    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return Failure {CalendarSourceError::invalidLocation};
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("webcal") || scheme == QLatin1String("webcals"))
        url.setScheme(QStringLiteral("https"));
    else if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return Failure {CalendarSourceError::unsupportedScheme};
    // A fragment is not sent to the server, so addresses that differ only there name the same
    // calendar and should count as duplicates.
    url.setFragment({});
    return url.toString(QUrl::FullyEncoded);
}

// Writes the whole list and reports any failure as settingsNotWritable. It does not roll back the
// lists; each caller does that for its own change.
Result<void, CalendarSourceError> CalendarSourceSettings::save()
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        return Failure {CalendarSourceError::settingsNotWritable};
    if (m_damaged) {
        // Keep the damaged file for the user rather than write over it.
        const QString aside = m_path + QStringLiteral(".damaged");
        // QFile::rename() does not replace an existing file, so an earlier set-aside copy has to
        // go first. Only the latest damaged file is kept.
        QFile::remove(aside);
        // A failed rename matters only while the damaged file is still there. If it has vanished
        // meanwhile, nothing can be overwritten.
        if (!QFile::rename(m_path, aside) && QFile::exists(m_path))
            return Failure {CalendarSourceError::settingsNotWritable};
        qCWarning(lcCalendarSources) << "Kept the damaged calendar list as" << aside;
        // Cleared at once, so the next save doesn't move the good file aside as well.
        m_damaged = false;
    }

    // Entries that could not be read go first, then the known sources, so the order in the file
    // can change when the list is saved.
    QJsonArray sources = m_unknownEntries;
    for (const CalendarSource &source : std::as_const(m_sources))
        sources.append(toJson(source));
    const QJsonObject root {
        {QStringLiteral("dismissedLocations"), QJsonArray::fromStringList(m_dismissed)},
        {QStringLiteral("ownAddresses"), QJsonArray::fromStringList(m_ownAddresses)},
        {QStringLiteral("sources"), sources},
    };
    if (const auto written = AtomicFile::writePrivate(m_path, JsonWriter::pretty(root)); !written) {
        qCWarning(lcCalendarSources) << written.error().description();
        return Failure {CalendarSourceError::settingsNotWritable};
    }
    return Success {};
}

} // namespace quenrow
