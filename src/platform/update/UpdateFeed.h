#pragma once

#include "base/Result.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

namespace quenrow {

// One release announced by the update feed.
struct UpdateItem
{
    QString title;
    QString version; // machine version, compared numerically ("1.4.2")
    QString displayVersion; // what the user sees; the version when absent
    QString channel; // empty: the default channel
    QUrl releaseNotesLink;
    QUrl downloadLink; // a page the user opens; nothing is downloaded for them

    bool operator==(const UpdateItem &) const = default;
};

// The update feed: an RSS 2.0 document whose items carry their release data in
// Quenrow's namespace:
//   <rss version="2.0" xmlns:quenrow="https://quenrow.org/xml/update/1">
//     <channel><item>
//       <title>Quenrow 1.4</title>
//       <quenrow:version>1.4.0</quenrow:version>
//       <quenrow:displayVersion>1.4</quenrow:displayVersion>
//       <quenrow:channel>beta</quenrow:channel>
//       <quenrow:releaseNotesLink>https://...</quenrow:releaseNotesLink>
//       <link>https://...</link>
//     </item></channel>
//   </rss>
class UpdateFeed
{
public:
    static constexpr auto namespaceUri = "https://quenrow.org/xml/update/1";

    // Items without a version are skipped; a document that is not such a feed fails.
    static Result<QList<UpdateItem>, QString> parse(const QByteArray &xml);

    // Negative, zero or positive like strcmp; numeric parts compare as numbers,
    // and "1.4" equals "1.4.0".
    static int compareVersions(const QString &a, const QString &b);

    // The newest item newer than `currentVersion` on the default channel or one of
    // `allowedChannels`, if any.
    static std::optional<UpdateItem> newestUpdate(const QList<UpdateItem> &items,
                                                  const QString &currentVersion,
                                                  const QSet<QString> &allowedChannels);
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::UpdateItem)
