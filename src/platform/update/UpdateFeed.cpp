/*
 * Turns the bytes of an update feed into a list of releases and picks the one to offer. parse
 * walks the XML with a forward-only reader and hands each item element to readItem, which consumes
 * it up to its end tag and filters its links through webLink. newestUpdate then narrows such a
 * list by channel and version, using compareVersions both to drop what is not newer and to rank
 * what remains.
 */
#include "platform/update/UpdateFeed.h"

#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

namespace quenrow {

namespace {

QUrl webLink(const QString &text)
{
    // Only links a browser may open safely are kept.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"https" && scheme != u"http"))
        return {};
    return url;
}

UpdateItem readItem(QXmlStreamReader &xml)
{
    UpdateItem item;
    const QString ns = QString::fromLatin1(UpdateFeed::namespaceUri);
    // Each branch must consume its element up to the end tag, or the next call would descend into
    // a child instead of moving on to the sibling.
    while (xml.readNextStartElement()) {
        // Title and link count only without a namespace, so an atom:link beside them is skipped
        // and cannot overwrite the download link.
        const bool ours = xml.namespaceUri() == ns;
        const auto name = xml.name();
        if (!ours && name == u"title" && xml.namespaceUri().isEmpty())
            item.title = xml.readElementText().trimmed();
        else if (!ours && name == u"link" && xml.namespaceUri().isEmpty())
            item.downloadLink = webLink(xml.readElementText());
        else if (ours && name == u"version")
            item.version = xml.readElementText().trimmed();
        else if (ours && name == u"displayVersion")
            item.displayVersion = xml.readElementText().trimmed();
        else if (ours && name == u"channel")
            item.channel = xml.readElementText().trimmed();
        else if (ours && name == u"releaseNotesLink")
            item.releaseNotesLink = webLink(xml.readElementText());
        else
            xml.skipCurrentElement();
    }
    if (item.displayVersion.isEmpty())
        item.displayVersion = item.version;
    return item;
}

} // namespace

Result<QList<UpdateItem>, QString> UpdateFeed::parse(const QByteArray &data)
{
    QXmlStreamReader xml(data);
    QList<UpdateItem> items;
    // Empty input fails here too, since there is no root element to find.
    if (!xml.readNextStartElement() || xml.name() != u"rss")
        return Failure {QStringLiteral("The update feed is not an RSS document.")};
    bool sawChannel = false;
    while (xml.readNextStartElement()) {
        if (xml.name() != u"channel") {
            xml.skipCurrentElement();
            continue;
        }
        sawChannel = true;
        while (xml.readNextStartElement()) {
            if (xml.name() != u"item") {
                xml.skipCurrentElement();
                continue;
            }
            UpdateItem item = readItem(xml);
            static const QRegularExpression versionPattern(QStringLiteral("^\\d+(\\.\\d+)*$"));
            // "1.4.0" passes, while an empty version, "v1.4" or "1.4b" drops that item without
            // failing the whole feed.
            if (versionPattern.match(item.version).hasMatch())
                items.append(item);
        }
    }
    // A reader error ends the loops above just as an end tag does, so it shows only here; items
    // read before it are discarded.
    if (xml.hasError())
        return Failure {QStringLiteral("The update feed is malformed: %1 (line %2).")
                            .arg(xml.errorString())
                            .arg(xml.lineNumber())};
    if (!sawChannel)
        return Failure {QStringLiteral("The update feed has no channel.")};
    return items;
}

int UpdateFeed::compareVersions(const QString &a, const QString &b)
{
    const QStringList left = a.split(u'.');
    const QStringList right = b.split(u'.');
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        // A missing part counts as 0: "1.4" against "1.4.1" ties twice, then compares 0 with 1 and
        // returns -1.
        const qulonglong l = i < left.size() ? left[i].toULongLong() : 0;
        const qulonglong r = i < right.size() ? right[i].toULongLong() : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

std::optional<UpdateItem> UpdateFeed::newestUpdate(const QList<UpdateItem> &items,
                                                   const QString &currentVersion,
                                                   const QSet<QString> &allowedChannels)
{
    std::optional<UpdateItem> newest;
    for (const UpdateItem &item : items) {
        if (!item.channel.isEmpty() && !allowedChannels.contains(item.channel))
            continue;
        if (compareVersions(item.version, currentVersion) <= 0)
            continue;
        // The strict comparison keeps the first of several items with equal versions, such as
        // "1.5" before "1.5.0".
        if (!newest || compareVersions(item.version, newest->version) > 0)
            newest = item;
    }
    return newest;
}

} // namespace quenrow
