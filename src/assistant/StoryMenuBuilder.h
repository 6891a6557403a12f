#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quenrow {

// The routing index of the story files ("story-*.md") in a context folder: one
// line per story, grouped by the category of its front matter. Reads the folder
// afresh on every call; every failure is silent.
class StoryMenuBuilder
{
public:
    StoryMenuBuilder() = delete;

    struct Entry
    {
        QString filename;
        QString displayName;
        QString category; // "Other stories" unless the front matter names one
        std::optional<QString> hook;

        bool operator==(const Entry &) const = default;
    };

    // In lower-cased file-name order; empty for a missing or unreadable folder.
    static QList<Entry> loadEntries(const QString &folder);
    // The "--- STORY INDEX ---" block, or "" without entries.
    static QString formatIndex(const QList<Entry> &entries);

private:
    static Entry parseEntry(const QString &filename, const QString &body);
    static QString derivedDisplayName(const QString &filename);
};

} // namespace quenrow
