#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace quenrow {

// The About page's texts and addresses, kept in one place.
class AboutText
{
public:
    struct Link
    {
        QString label;
        QString address;
    };

    static const QString name;
    static const QString tagline; // two lines
    static const QString credit;
    static const QString privacyNote;

    // "Version " + version + " (" + build + ")", each "?" when empty.
    static QString versionString(const QString &version, const QString &build);
    // This build's.
    static QString versionString();
    // Website, source code, sponsor and privacy pages, in the order shown.
    static const QList<Link> &links();
    // The address when it parses strictly as an http or https URL with a host;
    // nothing otherwise.
    static std::optional<QUrl> openableUrl(const QString &text);

    AboutText() = delete;
};

} // namespace quenrow
