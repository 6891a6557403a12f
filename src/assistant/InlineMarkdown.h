#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

namespace quenrow {

// One stretch of an answer line with a single style.
struct InlineRun
{
    enum Style : unsigned {
        plain = 0,
        emphasis = 1,
        strong = 2,
        strikethrough = 4,
        code = 8,
    };

    QString text;
    unsigned styles = plain;
    // Set only for a link the user may open (see InlineMarkdown::isOpenableLink).
    QUrl link;

    bool operator==(const InlineRun &) const = default;
};

// Inline Markdown of one line of a language model's answer: `*`/`_` emphasis,
// `**`/`__` strong, `~~` strike, backtick code, `[text](url)` links and
// backslash escapes. Block syntax ("# ", "1. ", "> ") stays text, white space is
// kept and an unmatched marker is shown as typed, so parsing never fails.
//
// The answer is untrusted: nothing in it is ever read as HTML, and a link keeps
// its target only for http, https and mailto; other targets show their text.
class InlineMarkdown
{
public:
    static QList<InlineRun> parse(QStringView line);

    // http and https with a host, and mailto: what a desktop hands to a browser
    // or a mail client. Any other scheme could reach a local handler (ours
    // included) or open a local file.
    static bool isOpenableLink(const QUrl &url);

    // The line with control characters removed: C0 but tab and line feed, DEL and
    // C1; the line and paragraph separators, which would break a line in two,
    // become spaces.
    static QString displayable(QStringView text);

    // Escaped rich text for a label: white space kept, `lineSpacing` pixels
    // between wrapped lines, styles as tags, code in `codeFamily`, and links by
    // their encoded target.
    static QString toHtml(const QList<InlineRun> &runs, const QString &codeFamily,
                          int lineSpacing = 4);

    // The text of a tooltip that shows `text` as typed.
    static QString plainTooltip(const QString &text);

    InlineMarkdown() = delete;
};

} // namespace quenrow
