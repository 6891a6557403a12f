#pragma once

#include "base/Result.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace quenrow {

enum class DesktopEntryError { unreadable, tooLarge, noDesktopEntryGroup };

QString description(DesktopEntryError error);

// The [Desktop Entry] group of a .desktop file, with the value escapes
// (\s \n \t \r \\) undone and lists split at unescaped ";".
class DesktopEntry
{
public:
    static Result<DesktopEntry, DesktopEntryError> load(const QString &filePath,
                                                        const QString &desktopFileId = {});
    static Result<DesktopEntry, DesktopEntryError> parse(const QByteArray &contents,
                                                         const QString &filePath = {},
                                                         const QString &desktopFileId = {});

    const QString &filePath() const { return m_filePath; }
    const QString &desktopFileId() const { return m_desktopFileId; }

    bool contains(const QString &key) const { return m_values.contains(key); }
    QString string(const QString &key) const;
    // The value for the best match of the user's messages locale
    // (lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang), else the plain key.
    QString localeString(const QString &key, const QString &locale = messagesLocale()) const;
    QStringList list(const QString &key) const;
    bool boolean(const QString &key) const { return string(key) == u"true"; }

    QString type() const { return string(QStringLiteral("Type")); }
    QString name(const QString &locale = messagesLocale()) const
    {
        return localeString(QStringLiteral("Name"), locale);
    }
    QString exec() const { return string(QStringLiteral("Exec")); }
    QStringList mimeTypes() const { return list(QStringLiteral("MimeType")); }
    bool isHidden() const { return boolean(QStringLiteral("Hidden")); }

    // LC_ALL, else LC_MESSAGES, else LANG, as the desktop entry format says.
    static QString messagesLocale();

private:
    QString m_filePath;
    QString m_desktopFileId;
    QHash<QString, QString> m_values; // raw values, escapes still in
};

} // namespace quenrow
