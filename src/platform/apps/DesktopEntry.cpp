/*
 * Reads the [Desktop Entry] group of a .desktop file into a hash and answers lookups from it. load
 * checks the size and hands the bytes to parse, which stores each value as written under its full
 * key text, locale suffix included. Escapes are undone at lookup instead, because list must first
 * tell an escaped semicolon from a separator. localeString tries the keys that localeKeys builds
 * and falls back to the plain one.
 */
#include "platform/apps/DesktopEntry.h"

#include <QFile>

namespace quenrow {

namespace {

// Real entries are a few kilobytes; anything far larger is not one.
constexpr qint64 maxFileSize = 1024 * 1024;

// Goes once from left to right, so an escaped backslash is used up before the next character is
// looked at: \\n becomes a backslash and an n, not a line break.
QString unescape(QStringView raw)
{
    QString result;
    result.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        // A backslash at the very end has nothing to escape and stays.
        if (c != u'\\' || i + 1 == raw.size()) {
            result.append(c);
            continue;
        }
        const QChar next = raw.at(++i);
        switch (next.unicode()) {
        case u's':
            result.append(u' ');
            break;
        case u'n':
            result.append(u'\n');
            break;
        case u't':
            result.append(u'\t');
            break;
        case u'r':
            result.append(u'\r');
            break;
        case u'\\':
            result.append(u'\\');
            break;
        default: // keeps "\;" and unknown escapes for the caller
            result.append(c);
            result.append(next);
        }
    }
    return result;
}

// Candidate keys for a locale, most specific first.
QStringList localeKeys(const QString &key, const QString &locale)
{
    QString lang = locale;
    QString modifier;
    // The modifier comes last in a locale name, so it is cut off before the codeset:
    // de_AT.UTF-8@euro gives euro, then de_AT, then AT and de.
    const qsizetype at = lang.indexOf(u'@');
    if (at >= 0) {
        modifier = lang.mid(at + 1);
        lang.truncate(at);
    }
    const qsizetype dot = lang.indexOf(u'.');
    if (dot >= 0)
        lang.truncate(dot);
    QString country;
    const qsizetype underscore = lang.indexOf(u'_');
    if (underscore >= 0) {
        country = lang.mid(underscore + 1);
        lang.truncate(underscore);
    }
    // These locales ask for no translation; without candidates localeString goes straight to the
    // plain key.
    if (lang.isEmpty() || lang == u"C" || lang == u"POSIX")
        return {};
    QStringList keys;
    const auto add = [&](const QString &suffix) { keys.append(key + u'[' + suffix + u']'); };
    if (!country.isEmpty() && !modifier.isEmpty())
        add(lang + u'_' + country + u'@' + modifier);
    if (!country.isEmpty())
        add(lang + u'_' + country);
    if (!modifier.isEmpty())
        add(lang + u'@' + modifier);
    add(lang);
    return keys;
}

} // namespace

QString description(DesktopEntryError error)
{
    switch (error) {
    case DesktopEntryError::unreadable:
        return QStringLiteral("The desktop entry could not be read.");
    case DesktopEntryError::tooLarge:
        return QStringLiteral("The file is too large to be a desktop entry.");
    case DesktopEntryError::noDesktopEntryGroup:
        return QStringLiteral("The file has no [Desktop Entry] group.");
    }
    return {};
}

Result<DesktopEntry, DesktopEntryError> DesktopEntry::load(const QString &filePath,
                                                           const QString &desktopFileId)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return Failure(DesktopEntryError::unreadable);
    if (file.size() > maxFileSize)
        return Failure(DesktopEntryError::tooLarge);
    // The read has its own limit, so a file that grows after the size check still brings in at
    // most maxFileSize bytes.
    return parse(file.read(maxFileSize), filePath, desktopFileId);
}

Result<DesktopEntry, DesktopEntryError> DesktopEntry::parse(const QByteArray &contents,
                                                            const QString &filePath,
                                                            const QString &desktopFileId)
{
    DesktopEntry entry;
    entry.m_filePath = filePath;
    entry.m_desktopFileId = desktopFileId;
    bool seenGroup = false;
    bool inGroup = false;
    const QString text = QString::fromUtf8(contents);
    // The lines are views into text, which must outlive the loop; what is kept is copied with
    // toString.
    for (QStringView line : QStringView(text).split(u'\n')) {
        // Also drops the carriage return of a CRLF line.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // Only the first [Desktop Entry] group counts; actions follow it.
            inGroup = !seenGroup && line == u"[Desktop Entry]";
            seenGroup = seenGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // Without an equals sign, or with nothing before it, there is no key to store.
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed().toString();
        if (!entry.m_values.contains(key)) // a repeated key is invalid: the first one stands
            entry.m_values.insert(key, line.mid(equals + 1).trimmed().toString());
    }
    if (!seenGroup)
        return Failure(DesktopEntryError::noDesktopEntryGroup);
    return entry;
}

QString DesktopEntry::string(const QString &key) const
{
    // A missing key reads as an empty string, just like an empty value; contains tells them apart.
    return unescape(m_values.value(key));
}

QString DesktopEntry::localeString(const QString &key, const QString &locale) const
{
    for (const QString &localized : localeKeys(key, locale)) {
        // Presence decides, not content: an empty translation still wins over the plain key.
        if (m_values.contains(localized))
            return string(localized);
    }
    return string(key);
}

QStringList DesktopEntry::list(const QString &key) const
{
    const QString raw = m_values.value(key);
    QStringList items;
    QString current;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c == u'\\' && i + 1 < raw.size() && raw.at(i + 1) == u';') {
            current.append(u';');
            ++i;
        } else if (c == u'\\' && i + 1 < raw.size()) {
            current.append(c);
            current.append(raw.at(++i));
        } else if (c == u';') {
            items.append(unescape(current));
            current.clear();
        } else {
            current.append(c);
        }
    }
    // The last item needs no semicolon after it.
    if (!current.isEmpty())
        items.append(unescape(current));
    // Empty items go, so a;;b gives two items.
    items.removeAll(QString());
    return items;
}

QString DesktopEntry::messagesLocale()
{
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(name);
        // A variable set to nothing counts as unset, and the next one is tried.
        if (!value.isEmpty())
            return value;
    }
    return {};
}

} // namespace quenrow
