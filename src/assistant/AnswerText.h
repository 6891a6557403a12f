#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace quenrow {

// One line of an answer as the panel shows it.
struct AnswerLine
{
    enum class Kind {
        gap, // nothing but spaces and tabs: a small vertical gap
        bullet, // "- ", "* " or "• " after any indentation: a bullet row of the body
        text, // inline Markdown of the trimmed line
    };

    Kind kind = Kind::text;
    QString body;

    bool operator==(const AnswerLine &) const = default;
};

// How an answer's text breaks into rows: one per line feed-separated line, kept
// by index so that a row keeps its place while later text streams in.
class AnswerText
{
public:
    // n line feeds give n + 1 lines; a trailing line feed ends with a gap.
    static QList<AnswerLine> lines(QStringView text);
    // Control characters go first (InlineMarkdown::displayable).
    static AnswerLine line(QStringView line);
    // The text after a leading "- ", "* " or "• ", or none.
    static std::optional<QString> stripBulletMarker(QStringView text);
    // Spaces and tabs off both ends; line breaks are not white space here.
    static QStringView trimmed(QStringView text);

    AnswerText() = delete;
};

} // namespace quenrow
