/*
 * Builds the index in two stages: loadEntries() selects and orders the story files and parses each
 * readable one into an entry, and formatIndex() groups the entries by category and prints them.
 * The second stage works on the entries alone and touches no file. Orderings go by code point and
 * not by locale, so the same files give the same index on any computer.
 */
#include "assistant/StoryMenuBuilder.h"

#include "assistant/CodePointOrder.h"
#include "assistant/Utf8File.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace quenrow {

namespace {

const QString defaultCategory = QStringLiteral("Other stories");

bool isStoryFile(const QFileInfo &info)
{
    const QString extension = info.suffix().toLower();
    return info.fileName().toLower().startsWith(u"story-")
        && (extension == u"md" || extension == u"markdown");
}

} // namespace

QList<StoryMenuBuilder::Entry> StoryMenuBuilder::loadEntries(const QString &folder)
{
    // Left unsorted because the code point sort below sets the order.
    QFileInfoList stories =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    stories.removeIf([](const QFileInfo &info) { return !isStoryFile(info); });
    std::stable_sort(stories.begin(), stories.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return codePointLess(a.fileName().toLower(), b.fileName().toLower());
    });

    QList<Entry> entries;
    for (const QFileInfo &info : std::as_const(stories)) {
        // A file that yields no text is left out, and the rest are still listed.
        if (const std::optional<QString> body = readUtf8File(info.filePath()))
            entries.append(parseEntry(info.fileName(), *body));
    }
    return entries;
}

StoryMenuBuilder::Entry StoryMenuBuilder::parseEntry(const QString &filename, const QString &body)
{
    // These defaults stand for whatever the front matter does not supply.
    Entry entry {filename, derivedDisplayName(filename), defaultCategory, std::nullopt};
    const QStringList lines =
        QString(body).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(u'\n');
    // split() returns at least one piece even for an empty body, so constFirst() is valid here.
    // Front matter counts only when the very first line is the marker.
    if (lines.constFirst().trimmed() != u"---")
        return entry;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Keys are read only once the closing marker is found. A story that merely opens with a
        // "---" line and has no second one keeps the defaults, and its text is not mistaken for
        // settings.
        if (lines.at(i).trimmed() == u"---") {
            for (qsizetype j = 1; j < i; ++j) {
                const QString &line = lines.at(j);
                // Only the first colon separates, so "hook: Why: the move" gives the key "hook"
                // and the value "Why: the move".
                const qsizetype colon = line.indexOf(u':');
                if (colon < 0)
                    continue;
                const QString key = line.first(colon).trimmed().toLower();
                const QString value = line.sliced(colon + 1).trimmed();
                // An empty value leaves the default, or a value from an earlier line, in place;
                // among filled-in repeats the last one wins.
                if (value.isEmpty())
                    continue;
                if (key == u"category")
                    entry.category = value;
                else if (key == u"hook")
                    entry.hook = value;
            }
            break;
        }
    }
    return entry;
}

// "story-big-move.md" loses its ending and prefix, "big-move" splits into two pieces, and the
// result is "Big move". A name such as "story-.md" leaves no piece, so the whole file name is
// shown instead.
QString StoryMenuBuilder::derivedDisplayName(const QString &filename)
{
    QString stem = filename;
    if (stem.endsWith(QStringLiteral(".markdown")))
        stem.chop(9);
    else if (stem.endsWith(QStringLiteral(".md")))
        stem.chop(3);
    if (stem.startsWith(QStringLiteral("story-")))
        stem.remove(0, 6);
    QStringList pieces = stem.split(u'-', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return filename;
    QString &first = pieces.first();
    // The first code point, which may be a surrogate pair.
    const qsizetype length = first.at(0).isHighSurrogate() && first.size() > 1 ? 2 : 1;
    first = first.first(length).toUpper() + first.sliced(length);
    return pieces.join(u' ');
}

QString StoryMenuBuilder::formatIndex(const QList<Entry> &entries)
{
    if (entries.isEmpty())
        return QString();

    QStringList categories;
    for (const Entry &entry : entries) {
        // Categories are compared exactly, so "Work" and "work" form two groups.
        if (!categories.contains(entry.category))
            categories.append(entry.category);
    }
    std::sort(categories.begin(), categories.end(), [](const QString &a, const QString &b) {
        const bool aLast = a == defaultCategory;
        const bool bLast = b == defaultCategory;
        // When just one of the two is the default category, the other goes first; the default thus
        // ends up last whatever its spelling would say.
        if (aLast != bLast)
            return bLast;
        return codePointLess(a, b);
    });

    QString index = QStringLiteral("--- STORY INDEX ---\n"
                                   "(routing index for stories whose full text is in CONTEXT)\n");
    for (const QString &category : std::as_const(categories)) {
        QList<Entry> members;
        for (const Entry &entry : entries) {
            if (entry.category == category)
                members.append(entry);
        }
        // Names that differ only in case tie here, and the stable sort then keeps the order in
        // which the entries were passed in.
        std::stable_sort(members.begin(), members.end(), [](const Entry &a, const Entry &b) {
            return codePointLess(a.displayName.toLower(), b.displayName.toLower());
        });
        index += u'\n' + category + QStringLiteral(":\n");
        for (const Entry &entry : std::as_const(members)) {
            index += QStringLiteral("  - ") + entry.displayName;
            if (entry.hook && !entry.hook->isEmpty())
                index += QStringLiteral(" \u2014 ") + *entry.hook;
            index += u'\n';
        }
    }
    index += QStringLiteral("--- END STORY INDEX ---\n");
    return index;
}

} // namespace quenrow
