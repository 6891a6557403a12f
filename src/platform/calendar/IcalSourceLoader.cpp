/*
 * Turns a calendar file, a folder tree of .ics items or downloaded feed text into collections of
 * parsed documents, each with a title, an account title, a colour and an identifier. No state is
 * held between calls: the caller hands in the result of the load before, whose parsed documents
 * are taken over where the bytes did not change and whose content is carried on by failed() when
 * nothing new could be read. Newly built content passes through finish(), which fingerprints the
 * collections and so has to run once they are complete. An error can stand beside content, for a
 * source that is served only in part or from an earlier load.
 */
#include "platform/calendar/IcalSourceLoader.h"

#include "base/Uuid.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace quenrow {

namespace {

// Metadata files of a vdir collection, beside its items.
const QString displayNameFile = QStringLiteral("displayname");
const QString colorFile = QStringLiteral("color");
// Only the first line of a metadata file is used, so this cap merely keeps an oversized file of
// that name from being read whole.
constexpr qint64 maxMetadataBytes = 4096;

struct ReadError
{
    CalendarSourceError code;
    QString detail;
};

// Reads a whole file or says why not. The size is checked before any byte is read, so a huge file
// costs no memory; a file of exactly maxFileBytes still passes.
Result<QByteArray, ReadError> readFile(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return Failure {ReadError {CalendarSourceError::notFound, path}};
    if (!file.open(QIODevice::ReadOnly))
        return Failure {ReadError {CalendarSourceError::unreadable, file.errorString()}};
    if (file.size() > IcalSourceLoader::maxFileBytes)
        return Failure {ReadError {CalendarSourceError::tooLarge, path}};
    // Read what the size promised; a file that grew meanwhile is read again next time.
    QByteArray bytes = file.read(file.size());
    // A failed read also just returns the bytes it got, possibly none. Without this check a disk
    // error would look like a short or empty calendar.
    if (file.error() != QFileDevice::NoError)
        return Failure {ReadError {CalendarSourceError::unreadable, file.errorString()}};
    return bytes;
}

// The last good content stays; only the error is new.
LoadedSource failed(const LoadedSource *previous, CalendarSourceError error, const QString &detail)
{
    // Without a previous load the result has no collections and hasContent stays false. watchPaths
    // is not carried over: callers that watch something set it themselves.
    LoadedSource result;
    if (previous) {
        result.collections = previous->collections;
        result.hasContent = previous->hasContent;
        result.fingerprint = previous->fingerprint;
        result.files = previous->files;
    }
    result.error = error;
    result.errorDetail = detail;
    return result;
}

// The complete part is shown, and the source still says what is wrong with it.
void markIfTruncated(LoadedSource &result, const IcalDocument &document)
{
    if (!document.isTruncated())
        return;
    // Touches only the error fields, not the fingerprint, so content that is cut short still
    // counts as content.
    result.error = CalendarSourceError::malformed;
    result.errorDetail = IcalDocument::truncatedDetail();
}

// Needs every collection in place, in its final order, since the hash runs over them in sequence.
// Errors and watch paths are left out: a load that only changes those keeps its fingerprint.
void finish(LoadedSource &result)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // The zero byte after each field marks where it ends. Without it the titles "ab" and "c" would
    // hash the same as "a" and "bc".
    for (const auto &collection : std::as_const(result.collections)) {
        const CalendarInfo &info = collection->info();
        for (const QString &field :
             {info.calendarIdentifier, info.title, info.sourceTitle, info.colorName})
            hash.addData(field.toUtf8().append('\0'));
        for (const auto &document : collection->documents())
            hash.addData(document->contentHash());
    }
    result.fingerprint = hash.result();
    result.hasContent = true;
}

// A missing, unreadable or blank file gives an empty string, which callers take as "not set" and
// replace by their next choice.
QString metadata(const QDir &folder, const QString &name)
{
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(maxMetadataBytes)).section(u'\n', 0, 0).trimmed();
}

bool isIcsFile(const QFileInfo &info)
{
    return info.isFile() && info.suffix().compare(QLatin1String("ics"), Qt::CaseInsensitive) == 0;
}

// Sorted by name, so that the same files give the same document order on each load. The
// fingerprint and the title taken from the first named document both depend on that order.
QFileInfoList icsFiles(const QDir &folder)
{
    QFileInfoList result;
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (isIcsFile(entry))
            result.append(entry);
    }
    return result;
}

// A metadata file alone is enough, so a calendar that has no events yet is still found.
bool isCollection(const QDir &folder)
{
    return folder.exists(displayNameFile) || folder.exists(colorFile)
        || !icsFiles(folder).isEmpty();
}

QFileInfoList subfolders(const QDir &folder)
{
    return folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// The folder is a collection itself, or holds collections (one level down) or
// accounts of collections (two levels down), as vdir sync tools lay them out.
QStringList findCollections(const QDir &root, QStringList &watchPaths)
{
    // When the root itself is a collection, its subfolders are not searched at all.
    if (isCollection(root))
        return {root.absolutePath()};
    QStringList collections;
    for (const QFileInfo &child : subfolders(root)) {
        const QDir folder(child.absoluteFilePath());
        if (isCollection(folder)) {
            collections.append(folder.absolutePath());
            continue;
        }
        // A folder that is no collection now may get one later, so it is watched too. The
        // collections themselves are added to the watch paths by loadFolder().
        watchPaths.append(folder.absolutePath());
        for (const QFileInfo &grandchild : subfolders(folder)) {
            const QDir inner(grandchild.absoluteFilePath());
            if (isCollection(inner))
                collections.append(inner.absolutePath());
        }
    }
    return collections;
}

// Every broken item of a folder is named: the user has to find each one.
struct FolderErrors
{
    int count = 0;
    CalendarSourceError first = CalendarSourceError::malformed;
    QStringList details;

    void add(CalendarSourceError error, const QString &file, const QString &detail)
    {
        // The count is compared before it goes up, so only the first call sets the code; later
        // ones add to the details alone.
        if (count++ == 0)
            first = error;
        details.append(file + QStringLiteral(": ") + detail);
    }
};

// Returns the document to show for one item, or null when it is broken and no earlier version
// exists. It goes from cheap to costly: same size and time, then same content hash, then a full
// parse. Documents it returns are also recorded in result.files for the next load.
std::shared_ptr<const IcalDocument> loadItem(const QFileInfo &file, const LoadedSource *previous,
                                             const QDateTime &keepFrom, LoadedSource &result,
                                             FolderErrors &errors)
{
    const QString path = file.absoluteFilePath();
    LoadedSource::File entry {file.size(), file.lastModified(), nullptr};
    // A path not seen before yields a default File, whose null document makes the checks below
    // fall through to reading.
    const LoadedSource::File known = previous ? previous->files.value(path) : LoadedSource::File {};
    // Size and modification time both match, so the file is not even opened. The error list starts
    // empty on each load, which is why a truncated document has to be reported again here.
    if (known.document && known.size == entry.size && known.modified == entry.modified) {
        if (known.document->isTruncated())
            errors.add(CalendarSourceError::malformed, file.fileName(),
                       IcalDocument::truncatedDetail());
        result.files.insert(path, known);
        return known.document;
    }
    const auto bytes = readFile(path);
    if (!bytes) {
        errors.add(bytes.error().code, file.fileName(), bytes.error().detail);
        entry.document = known.document;
    } else if (known.document
               && known.document->contentHash()
                   == QCryptographicHash::hash(*bytes, QCryptographicHash::Sha1)) {
        // Rewritten with the same bytes, as a sync tool may do: the parsed document is shared on,
        // and the entry takes the new time so that the next load can skip the read.
        entry.document = known.document;
    } else if (auto parsed = IcalDocument::parse(*bytes, keepFrom)) {
        entry.document = parsed.value();
    } else {
        errors.add(parsed.error().code, file.fileName(), parsed.error().detail);
        entry.document = known.document; // the last good version of this item
    }
    if (entry.document && entry.document->isTruncated())
        errors.add(CalendarSourceError::malformed, file.fileName(),
                   IcalDocument::truncatedDetail());
    // An item without a document is not recorded, so the next load tries it afresh.
    if (entry.document)
        result.files.insert(path, entry);
    return entry.document;
}

} // namespace

// A version 5 UUID is a hash of namespace and key, so equal keys give equal identifiers with
// nothing stored. Callers put "file:", "folder:" or "url:" before the location, which keeps the
// kinds apart. Changing the namespace or a prefix gives the calendars new identifiers.
QString IcalSourceLoader::calendarIdentifier(const QString &key)
{
    static const QUuid identifierNamespace(
        QStringLiteral("{5b0e9c52-3f1d-4d27-9a51-2c4e8f0b7d13}"));
    return Uuid::toString(QUuid::createUuidV5(identifierNamespace, key));
}

QString IcalSourceLoader::localAccountTitle()
{
    return QStringLiteral("On this computer");
}

QString IcalSourceLoader::subscriptionAccountTitle()
{
    return QStringLiteral("Subscribed calendars");
}

LoadedSource IcalSourceLoader::loadFile(const CalendarSource &source, const LoadedSource *previous,
                                        const QDateTime &keepFrom)
{
    const QFileInfo info(source.location);
    // The parent folder is listed as well, because a file that is missing now or gets replaced by
    // a rename shows up as a change of its folder.
    const QStringList watchPaths {info.absoluteFilePath(), info.absolutePath()};
    const auto bytes = readFile(info.absoluteFilePath());
    if (!bytes) {
        LoadedSource result = failed(previous, bytes.error().code, bytes.error().detail);
        result.watchPaths = watchPaths;
        return result;
    }
    // The shortcut needs exactly one collection with one document, the shape this method builds
    // itself, before the hash of that document can stand for the whole source.
    if (previous && previous->hasContent && previous->collections.size() == 1
        && previous->collections.first()->documents().size() == 1
        && previous->collections.first()->documents().first()->contentHash()
            == QCryptographicHash::hash(*bytes, QCryptographicHash::Sha1)) {
        // The copy brings its fingerprint along, so the content counts as unchanged. Its error may
        // stem from a failed load in between and is cleared, then set again if the document is
        // truncated.
        LoadedSource result = *previous;
        result.error.reset();
        result.errorDetail.clear();
        result.watchPaths = watchPaths;
        markIfTruncated(result, *previous->collections.first()->documents().first());
        return result;
    }
    auto parsed = IcalDocument::parse(*bytes, keepFrom);
    if (!parsed) {
        LoadedSource result = failed(previous, parsed.error().code, parsed.error().detail);
        result.watchPaths = watchPaths;
        return result;
    }
    const std::shared_ptr<const IcalDocument> document = parsed.value();

    CalendarInfo calendar;
    calendar.calendarIdentifier =
        calendarIdentifier(QStringLiteral("file:") + info.absoluteFilePath());
    // The user's title wins, then the name inside the calendar, then the file name without its
    // last suffix: "team.work.ics" becomes "team.work".
    calendar.title = !source.title.isEmpty()  ? source.title
        : !document->calendarName().isEmpty() ? document->calendarName()
                                              : info.completeBaseName();
    calendar.sourceTitle = localAccountTitle();
    calendar.colorName = document->color();

    LoadedSource result;
    result.collections.append(std::make_shared<const IcalCollection>(calendar, QList {document}));
    result.watchPaths = watchPaths;
    finish(result);
    markIfTruncated(result, *document);
    return result;
}

LoadedSource IcalSourceLoader::loadFolder(const CalendarSource &source,
                                          const LoadedSource *previous, const QDateTime &keepFrom)
{
    const QDir root(source.location);
    const QStringList rootWatch {root.absolutePath(),
                                 QFileInfo(root.absolutePath()).absolutePath()};
    // A root that has gone, such as an unmounted drive, is an error that keeps the last content.
    // Going on would find no collections and present an empty source as a good load.
    if (!root.exists()) {
        LoadedSource result = failed(previous, CalendarSourceError::notFound, root.absolutePath());
        result.watchPaths = rootWatch;
        return result;
    }
    if (!QFileInfo(root.absolutePath()).isReadable()) {
        LoadedSource result =
            failed(previous, CalendarSourceError::unreadable, root.absolutePath());
        result.watchPaths = rootWatch;
        return result;
    }

    // Starts empty rather than from the previous result, so collections and items that were
    // deleted drop out by not being found again.
    LoadedSource result;
    result.watchPaths = rootWatch;
    FolderErrors errors;
    const QStringList collections = findCollections(root, result.watchPaths);
    for (const QString &path : collections) {
        const QDir folder(path);
        result.watchPaths.append(path);
        QList<std::shared_ptr<const IcalDocument>> documents;
        for (const QFileInfo &file : icsFiles(folder)) {
            // Null means a broken item without an earlier version; it is left out while the rest
            // of the folder still loads.
            if (auto document = loadItem(file, previous, keepFrom, result, errors))
                documents.append(std::move(document));
        }

        // The source title names the calendar only when the root is the collection. Otherwise
        // several calendars may share it, and it serves as their account title below.
        const bool isRoot = path == root.absolutePath();
        const QString parentPath = QFileInfo(path).absolutePath();
        CalendarInfo calendar;
        calendar.calendarIdentifier = calendarIdentifier(QStringLiteral("folder:") + path);
        calendar.title =
            isRoot && !source.title.isEmpty() ? source.title : metadata(folder, displayNameFile);
        // Stops at the first document that carries a name. If none does, the folder's own name is
        // the last resort.
        for (qsizetype i = 0; calendar.title.isEmpty() && i < documents.size(); ++i)
            calendar.title = documents[i]->calendarName();
        if (calendar.title.isEmpty())
            calendar.title = folder.dirName();
        // With root /cal titled "Work", the collection /cal/team gets the account "Work", while
        // /cal/home/team gets "home", the folder that holds it. Without a source title, /cal/team
        // falls back to "cal".
        calendar.sourceTitle =
            !isRoot && parentPath == root.absolutePath() && !source.title.isEmpty()
            ? source.title
            : QDir(parentPath).dirName();
        calendar.colorName = IcalDocument::normalizedColor(metadata(folder, colorFile));
        result.collections.append(
            std::make_shared<const IcalCollection>(calendar, std::move(documents)));
    }
    finish(result);
    // The collections stay in the result beside the error, so one bad item does not hide the good
    // ones. The code is that of the first problem, the detail lists them all.
    if (errors.count > 0) {
        result.error = errors.first;
        result.errorDetail = errors.details.join(QStringLiteral("; "));
    }
    return result;
}

// Works on text that is already downloaded, so there is nothing to watch and watchPaths stays
// empty. `previous` matters only when parsing fails.
LoadedSource IcalSourceLoader::loadFeed(const CalendarSource &source, const QByteArray &text,
                                        const LoadedSource *previous, const QDateTime &keepFrom)
{
    auto parsed = IcalDocument::parse(text, keepFrom);
    if (!parsed)
        return failed(previous, parsed.error().code, parsed.error().detail);
    const std::shared_ptr<const IcalDocument> document = parsed.value();

    CalendarInfo calendar;
    calendar.calendarIdentifier = calendarIdentifier(QStringLiteral("url:") + source.location);
    // The last fallback is the host alone, so the path and query of the address do not end up in a
    // visible title.
    calendar.title = !source.title.isEmpty()  ? source.title
        : !document->calendarName().isEmpty() ? document->calendarName()
                                              : QUrl(source.location).host();
    calendar.sourceTitle = subscriptionAccountTitle();
    calendar.colorName = document->color();

    LoadedSource result;
    result.collections.append(std::make_shared<const IcalCollection>(calendar, QList {document}));
    finish(result);
    markIfTruncated(result, *document);
    return result;
}

} // namespace quenrow
