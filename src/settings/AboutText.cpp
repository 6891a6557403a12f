#include "settings/AboutText.h"

#include "BuildInfo.h"

namespace quenrow {

const QString AboutText::name = QStringLiteral("Quenrow");
const QString AboutText::tagline =
    QStringLiteral("Big alerts for the meetings you can't miss.\n100% local. Free & open source.");
const QString AboutText::credit = QStringLiteral("Made by the Quenrow contributors");
const QString AboutText::privacyNote = QStringLiteral("Your calendar never leaves your computer.");

QString AboutText::versionString(const QString &version, const QString &build)
{
    const auto orUnknown = [](const QString &text) {
        return text.isEmpty() ? QStringLiteral("?") : text;
    };
    return QStringLiteral("Version ") + orUnknown(version) + QStringLiteral(" (") + orUnknown(build)
        + u')';
}

QString AboutText::versionString()
{
    return versionString(QString::fromUtf8(BuildInfo::version),
                         QString::fromUtf8(BuildInfo::build));
}

const QList<AboutText::Link> &AboutText::links()
{
    static const QList<Link> links {
        {QStringLiteral("Website"), QStringLiteral("https://quenrow.org")},
        {QStringLiteral("Source code"), QStringLiteral("https://quenrow.org/source")},
        {QStringLiteral("Sponsor"), QStringLiteral("https://quenrow.org/sponsor")},
        {QStringLiteral("Privacy"), QStringLiteral("https://quenrow.org/privacy")},
    };
    return links;
}

std::optional<QUrl> AboutText::openableUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))
        return std::nullopt;
    return url;
}

} // namespace quenrow
