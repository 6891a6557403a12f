#pragma once

#include "assistant/ResponseAssistantActionReference.h"
#include "base/Result.h"
#include "preferences/ResponseAssistantAction.h"
#include "preferences/ResponseAssistantVerbosity.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace quenrow {

class Clock;

// What the assistant is set up as: the actions its shortcuts fire by slot, the
// built-in shared instructions, the prompt generation and the context folder.
// A plain value; every lookup returns a copy.
struct ResponseAssistantProfile
{
    using Verbosity = ResponseAssistantVerbosity;

    // The context folder as one text, and the files whose blocks are in it.
    struct LoadedContext
    {
        struct FileEntry
        {
            QString name; // file name with extension, no folder
            qint64 bytes = 0; // UTF-8 bytes of the file's whole block, heading included

            bool operator==(const FileEntry &) const = default;
            // The keys "name" and "bytes", both required.
            QJsonObject toJson() const;
            static Result<FileEntry, QString> fromJson(const QJsonObject &object);
        };

        QString text; // the blocks in load order; empty when nothing loaded
        QList<FileEntry> files;

        bool operator==(const LoadedContext &) const = default;
    };

    // What the front matter of a round file ("_00-round-...") says.
    struct RoundMarker
    {
        enum class Kind {
            none, // no usable marker
            active, // explicitly active or inactive
            timeWindow, // active from start (inclusive) to end (exclusive)
        };
        Kind kind = Kind::none;
        bool active = false; // active only
        QDateTime start; // timeWindow only
        QDateTime end;

        bool operator==(const RoundMarker &) const = default;
        static RoundMarker none() { return {}; }
        static RoundMarker explicitly(bool isActive) { return {Kind::active, isActive, {}, {}}; }
        static RoundMarker window(const QDateTime &from, const QDateTime &to)
        {
            return {Kind::timeWindow, false, from, to};
        }
    };

    QString id;
    QString name;
    QString sharedInstructions; // built-in; a non-blank user override replaces it
    QList<ResponseAssistantAction> actions; // slot = position + 1

    bool operator==(const ResponseAssistantProfile &) const = default;

    // "interview" (v1) and "interview-v2" (v2), in that order; built once.
    static const QList<ResponseAssistantProfile> &builtIn();
    // The built-in profile with exactly this id, else the first built-in one.
    static ResponseAssistantProfile profile(const QString &id);

    std::optional<ResponseAssistantAction> action(const QString &id) const;
    // The action of a 1-based slot; none outside 1...actions.size().
    std::optional<ResponseAssistantAction> action(qint64 slot) const;
    QList<ResponseAssistantActionReference> actionReferences() const;
    std::optional<ResponseAssistantActionReference> actionReference(const QString &id) const;

    // True exactly for "interview-v2": the v2 prompt generation.
    bool usesMinimalPrompt() const;
    // The folder under the context root: both built-in profiles share "interview".
    QString contextDirectoryID() const;

    // Reads the context folder afresh (created when missing): the Markdown and text
    // files directly in it, by lower-cased name, with only the round files that
    // apply at the clock's now. A file over 1,000,000 bytes is skipped, and
    // loading stops before the blocks pass 500,000 bytes. Throws FileSystemError
    // when the folder cannot be created.
    LoadedContext loadContextWithInventory(const Clock &clock) const;
    LoadedContext loadContextWithInventory() const;
    QString loadContext() const;

    // The other files, then the round files chosen for `now`: the explicitly
    // active ones, else those whose window holds now, else the unmarked ones.
    static QStringList selectActiveRoundFiles(const QStringList &paths, const QDateTime &now);
    // Never throws: an unreadable file or missing front matter is none.
    static RoundMarker parseRoundMarker(const QString &path);
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::ResponseAssistantProfile::RoundMarker)
