#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

namespace quenrow {

// Finds the links in a free text, in text order: "scheme://" and "scheme:/"
// links, and "www." addresses (taken as http). Calendar notes are often
// HTML-ish, so character references are decoded first, tags and quotes end a
// link, and a link inside <...> that a mail client broke across lines is
// joined again.
class LinkScanner
{
public:
    // Whether a lower-case host written without a scheme ("zoom.us/j/1") is
    // taken as an https link.
    using BareHostFilter = std::function<bool(const QString &host)>;

    // Without a filter, no link is found without a scheme or "www.".
    static QList<QUrl> links(const QString &text, const BareHostFilter &bareHosts = {});

    // Decodes the HTML character references that appear in invitations:
    // &amp; &lt; &gt; &quot; &apos; &nbsp; and numeric ones.
    static QString decodeCharacterReferences(const QString &text);

    LinkScanner() = delete;
};

} // namespace quenrow
