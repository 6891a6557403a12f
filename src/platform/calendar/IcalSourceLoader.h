#pragma once

#include "platform/calendar/CalendarSource.h"
#include "platform/calendar/IcalCollection.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QStringList>

#include <memory>
#include <optional>

namespace quenrow {

// What a source serves after a load: its collections, or, when the load failed,
// the last good ones.
struct LoadedSource
{
    struct File
    {
        qint64 size = -1;
        QDateTime modified;
        std::shared_ptr<const IcalDocument> document;
    };

    QList<std::shared_ptr<const IcalCollection>> collections;
    bool hasContent = false;
    // Changes exactly when something a query can see changes.
    QByteArray fingerprint;
    std::optional<CalendarSourceError> error;
    QString errorDetail;
    QStringList watchPaths;
    // The items of a folder by path, so a reload parses only what changed.
    QHash<QString, File> files;
};

// Reads sources into collections. Runs on loader threads: the documents of
// `previous` are reused or kept, never read. Events that ended before
// `keepFrom` are left out (see IcalDocument::parse).
class IcalSourceLoader
{
public:
    static constexpr qint64 maxFileBytes = 64 * 1024 * 1024;

    static LoadedSource loadFile(const CalendarSource &source, const LoadedSource *previous,
                                 const QDateTime &keepFrom);
    static LoadedSource loadFolder(const CalendarSource &source, const LoadedSource *previous,
                                   const QDateTime &keepFrom);
    static LoadedSource loadFeed(const CalendarSource &source, const QByteArray &text,
                                 const LoadedSource *previous, const QDateTime &keepFrom);

    // Stable across launches: derived from where the calendar lives.
    static QString calendarIdentifier(const QString &key);
    // "On this computer", the account title of local files.
    static QString localAccountTitle();
    static QString subscriptionAccountTitle();
};

} // namespace quenrow
