#pragma once

#include "assistant/ResponseAssistantProfile.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace quenrow {

class Clock;

// The context and story index of a profile's context folder, read again only
// when an entry of the folder changed: a trigger otherwise re-reads and
// re-decodes half a megabyte before its request can leave.
//
// An entry counts as unchanged while its name, inode, size, modification and
// change times (in nanoseconds) all are. Entries whose times lie within
// the margin of the read are not trusted, since a second write in the same
// timestamp tick could leave all of them as they were. A folder with round
// files is always read again: which of them load depends on the time.
//
// Main thread only.
class ResponseAssistantContextCache
{
public:
    static constexpr qint64 defaultRacyMarginNs = 100'000'000;

    explicit ResponseAssistantContextCache(qint64 racyMarginNs = defaultRacyMarginNs)
        : m_racyMarginNs(racyMarginNs)
    { }

    // The profile's context, as loadContextWithInventory(clock) gives it, and
    // throwing as it does.
    const ResponseAssistantProfile::LoadedContext &context(const ResponseAssistantProfile &profile,
                                                           const Clock &clock);
    // The story index of the profile's context folder; "" when the folder
    // cannot be made. Reuses the context's read when nothing changed since.
    QString storyIndex(const ResponseAssistantProfile &profile);

private:
    struct Stamp
    {
        QByteArray name;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;

        bool operator==(const Stamp &) const = default;
    };
    // Every entry of the folder by name, or none when the folder cannot be
    // listed or holds round files; `newestNs` gets the latest time seen.
    static std::optional<QList<Stamp>> stamps(const QString &folder, qint64 &newestNs);
    static qint64 nowNs();

    qint64 m_racyMarginNs;
    QString m_folder;
    QString m_directoryID;
    // Trusted stamps of m_folder as m_context read it; none to read again.
    std::optional<QList<Stamp>> m_stamps;
    ResponseAssistantProfile::LoadedContext m_context;
    std::optional<QString> m_storyIndex;
    bool m_storyIndexFresh = false;
};

} // namespace quenrow
