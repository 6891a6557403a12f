// The context folder of a profile: loading, round-file selection and markers.

#include "assistant/CodePointOrder.h"
#include "assistant/ResponseAssistantProfile.h"
#include "assistant/Utf8File.h"
#include "base/Clock.h"
#include "base/Iso8601.h"
#include "base/Logging.h"
#include "platform/paths/DataFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

QUENROW_LOGGING_CATEGORY(lcProfile, "ResponseAssistantProfile")

namespace quenrow {

namespace {

// The first cap is held against the listed size before a file is read, the second against the sum
// of whole blocks. A file of 600,000 bytes passes the first and still ends the loading at the
// second.
constexpr qint64 perFileCap = 1'000'000;
constexpr qint64 totalCap = 500'000;
const QString roundPrefix = QStringLiteral("_00-round-");

QStringView trimmedSpacesAndTabs(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.sliced(begin, end - begin);
}

// An internet date-time with a zone: "2026-03-02T09:30:00Z", "...00.250Z" or
// "...00+01:00". Qt's own ISO reader takes a time without a zone as local time,
// which would let a window drift with the machine's zone.
std::optional<QDateTime> parseZonedDateTime(QStringView text)
{
    constexpr qsizetype secondsEnd = 19;
    // "2026-03-02T09:30:00" fills indexes 0 to 18, so a fraction can only start at index 19. The
    // length test comes first to keep that index in range.
    if (text.size() <= secondsEnd || text[secondsEnd] != u'.')
        return Iso8601::parse(text);
    qsizetype digitsEnd = secondsEnd + 1;
    // isDigit() also accepts digits of other scripts, hence the added ASCII test.
    while (digitsEnd < text.size() && text[digitsEnd].isDigit() && text[digitsEnd].unicode() < 0x80)
        ++digitsEnd;
    const QStringView fraction = text.sliced(secondsEnd + 1, digitsEnd - secondsEnd - 1);
    if (fraction.isEmpty())
        return std::nullopt;
    // Cuts the fraction out and keeps the zone: "2026-03-02T09:30:00.250Z" is parsed as
    // "2026-03-02T09:30:00Z", and the 250 ms are added afterwards.
    const QString whole = text.first(secondsEnd).toString() + text.sliced(digitsEnd).toString();
    std::optional<QDateTime> parsed = Iso8601::parse(whole);
    if (!parsed)
        return std::nullopt;
    // Padding on the right gives the digits their place value: ".5" becomes "500", so 500 ms.
    // Digits past the third are cut, not rounded: ".1239" gives 123 ms.
    const int milliseconds = fraction.first(std::min<qsizetype>(fraction.size(), 3))
                                 .toString()
                                 .leftJustified(3, u'0')
                                 .toInt();
    return parsed->addMSecs(milliseconds);
}

// By lower-cased file name in code point order; equal names keep their order.
void sortByLowerCaseName(QStringList &paths)
{
    // Each key is computed once here rather than in every comparison of the sort.
    QList<std::pair<QString, QString>> keyed;
    keyed.reserve(paths.size());
    for (const QString &path : std::as_const(paths))
        keyed.append({QFileInfo(path).fileName().toLower(), path});
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return codePointLess(a.first, b.first); });
    for (qsizetype i = 0; i < keyed.size(); ++i)
        paths[i] = keyed.at(i).second;
}

} // namespace

QJsonObject ResponseAssistantProfile::LoadedContext::FileEntry::toJson() const
{
    return QJsonObject {{QStringLiteral("name"), name}, {QStringLiteral("bytes"), bytes}};
}

Result<ResponseAssistantProfile::LoadedContext::FileEntry, QString>
ResponseAssistantProfile::LoadedContext::FileEntry::fromJson(const QJsonObject &object)
{
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue bytes = object.value(QStringLiteral("bytes"));
    const double count = bytes.toDouble(std::nan(""));
    if (!name.isString())
        return Failure {QStringLiteral("context file: \"name\" must be a string")};
    // 3.0 passes and 3.5 does not. Up to 2^53 in magnitude a double holds every integer exactly,
    // so the conversion to qint64 below loses nothing and cannot overflow.
    if (!bytes.isDouble() || count != std::trunc(count) || std::abs(count) > 9007199254740992.0)
        return Failure {QStringLiteral("context file: \"bytes\" must be an integer")};
    return FileEntry {name.toString(), qint64(count)};
}

ResponseAssistantProfile::LoadedContext ResponseAssistantProfile::loadContextWithInventory() const
{
    return loadContextWithInventory(Clock::system());
}

QString ResponseAssistantProfile::loadContext() const
{
    return loadContextWithInventory().text;
}

ResponseAssistantProfile::LoadedContext
ResponseAssistantProfile::loadContextWithInventory(const Clock &clock) const
{
    const QString folder = DataFolders::responseAssistantContextDirectory(contextDirectoryID());

    // Without QDir::Hidden, names beginning with a dot are left out; an unreadable
    // folder lists nothing.
    const QFileInfoList listing =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    QStringList paths;
    QHash<QString, qint64> sizes;
    for (const QFileInfo &info : listing) {
        const QString extension = info.suffix().toLower();
        if (extension != u"md" && extension != u"txt" && extension != u"markdown")
            continue;
        paths.append(info.filePath());
        sizes.insert(info.filePath(), info.size());
    }
    sortByLowerCaseName(paths);
    // Selection comes before loading, so round files that do not apply use up none of the total
    // cap.
    paths = selectActiveRoundFiles(paths, clock.now());

    LoadedContext loaded;
    // One buffer for all blocks: regrowing half a megabyte costs more than reading it.
    qint64 expected = 0;
    // UTF-8 bytes are a sufficient measure for the characters to reserve, since no UTF-16 unit
    // takes less than one byte. The 64 leaves room for a heading; a longer name merely makes the
    // text grow.
    for (const QString &path : std::as_const(paths))
        expected += std::min(sizes.value(path), perFileCap) + 64;
    loaded.text.reserve(std::min(expected, totalCap + 1024));
    qint64 total = 0;
    for (const QString &path : std::as_const(paths)) {
        const QString name = QFileInfo(path).fileName();
        const qint64 size = sizes.value(path);
        if (size > perFileCap) {
            qCCritical(lcProfile).noquote()
                << QStringLiteral("Skipping %1: %2 bytes exceeds per-file cap %3")
                       .arg(name)
                       .arg(size)
                       .arg(perFileCap);
            continue;
        }
        qsizetype contentBytes = 0;
        const std::optional<QString> content = readUtf8File(path, &contentBytes);
        // An unreadable file adds nothing to the total and is not listed in the inventory.
        if (!content)
            continue;
        // "\n\n---\n# " and "\n\n" around the name: ten bytes.
        const qint64 bytes = 10 + name.toUtf8().size() + contentBytes;
        // The heading counts too: "notes.md" with 100 content bytes makes 118. A total of exactly
        // 500,000 still fits. The first block that does not fit ends the loading, even if a later,
        // smaller one would fit, so the files loaded depend on the sort order.
        if (total + bytes > totalCap) {
            qCCritical(lcProfile).noquote()
                << QStringLiteral("Context truncated at %1 bytes; skipping %2")
                       .arg(total)
                       .arg(name);
            break;
        }
        loaded.text += QStringLiteral("\n\n---\n# ");
        loaded.text += name;
        loaded.text += QStringLiteral("\n\n");
        loaded.text += *content;
        total += bytes;
        loaded.files.append({name, bytes});
    }
    return loaded;
}

QStringList ResponseAssistantProfile::selectActiveRoundFiles(const QStringList &paths,
                                                             const QDateTime &now)
{
    QStringList others;
    QStringList explicitlyActive;
    QStringList inWindow;
    QStringList unmarked;
    for (const QString &path : paths) {
        if (!QFileInfo(path).fileName().startsWith(roundPrefix)) {
            others.append(path);
            continue;
        }
        const RoundMarker marker = parseRoundMarker(path);
        switch (marker.kind) {
        case RoundMarker::Kind::active:
            // A file marked inactive goes into no list, so it is not taken for an unmarked one
            // further down.
            if (marker.active)
                explicitlyActive.append(path);
            break;
        case RoundMarker::Kind::timeWindow:
            // The half-open test keeps adjoining windows apart: with 9:00 to 10:00 and 10:00 to
            // 11:00, exactly 10:00 belongs to the second alone.
            if (marker.start <= now && now < marker.end)
                inWindow.append(path);
            break;
        case RoundMarker::Kind::none:
            unmarked.append(path);
            break;
        }
    }
    // Without round files the caller's order is returned as it came; only a list that holds some
    // is sorted below.
    if (others.size() == paths.size())
        return paths;
    // One group is taken, never a mix: a single explicitly active file shuts out those whose
    // window holds now, and the unmarked ones load only when both other groups are empty.
    const QStringList &chosen = !explicitlyActive.isEmpty() ? explicitlyActive
        : !inWindow.isEmpty()                               ? inWindow
                                                            : unmarked;
    QStringList result = others + chosen;
    // Appending put the round files last. Sorting moves them back to their place by name, which
    // matters because loading stops at the total cap.
    sortByLowerCaseName(result);
    return result;
}

ResponseAssistantProfile::RoundMarker
ResponseAssistantProfile::parseRoundMarker(const QString &path)
{
    const std::optional<QString> text = readUtf8File(path);
    if (!text)
        return RoundMarker::none();
    const QStringList lines =
        QString(*text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(u'\n');
    // split() returns at least one element even for an empty text, so constFirst() is valid. The
    // marker must open the file: a blank line before it makes the file unmarked.
    if (lines.constFirst().trimmed() != u"---")
        return RoundMarker::none();
    qsizetype closing = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines.at(i).trimmed() == u"---") {
            closing = i;
            break;
        }
    }
    if (closing < 0)
        return RoundMarker::none();

    std::optional<bool> active;
    bool sawWindowLine = false;
    std::optional<QDateTime> start;
    std::optional<QDateTime> end;
    for (qsizetype i = 1; i < closing; ++i) {
        const QString &line = lines.at(i);
        // Only the first colon separates key and value, so the colons inside the times of a window
        // stay in the value.
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString key =
            trimmedSpacesAndTabs(QStringView(line).first(colon)).toString().toLower();
        const QString value = trimmedSpacesAndTabs(QStringView(line).sliced(colon + 1)).toString();
        // A value outside these words leaves the earlier setting as it was; among several
        // recognized lines the last one wins.
        if (key == u"active") {
            const QString lowered = value.toLower();
            if (lowered == u"true" || lowered == u"yes" || lowered == u"1")
                active = true;
            else if (lowered == u"false" || lowered == u"no" || lowered == u"0")
                active = false;
        } else if (key == u"time_window" || key == u"timewindow") {
            // Set before the value is examined, so that a window which fails to parse is still
            // remembered after the loop.
            sawWindowLine = true;
            const QStringList parts = value.split(QStringLiteral(" to "));
            if (parts.size() == 2) {
                start = parseZonedDateTime(trimmedSpacesAndTabs(parts.at(0)));
                end = parseZonedDateTime(trimmedSpacesAndTabs(parts.at(1)));
            }
        }
    }
    // An explicit setting goes before a window, wherever the two lines stand: "active: yes" holds
    // even when the window is over.
    if (active)
        return RoundMarker::explicitly(*active);
    // A window whose end equals or precedes its start could never hold now, so it is handled like
    // an unreadable one.
    if (start && end && *start < *end)
        return RoundMarker::window(*start, *end);
    // A window that cannot be understood shuts the round out rather than letting
    // it load in every round.
    if (sawWindowLine)
        return RoundMarker::explicitly(false);
    return RoundMarker::none();
}

} // namespace quenrow
