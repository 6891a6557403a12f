/*
 * Splits an answer at line feeds and classifies each piece by itself: displayable text first, then
 * trimming, then the bullet check. No state passes between lines, so later text cannot change the
 * kind of an earlier finished line.
 */
#include "assistant/AnswerText.h"

#include "assistant/InlineMarkdown.h"

#include <array>

namespace quenrow {

namespace {

bool isBlank(QChar c)
{
    // Tab is tested by name because Unicode files it under control characters, not space
    // separators.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

QList<AnswerLine> AnswerText::lines(QStringView text)
{
    QList<AnswerLine> result;
    for (const QStringView segment : text.split(u'\n'))
        result.append(line(segment));
    return result;
}

AnswerLine AnswerText::line(QStringView line)
{
    // Must stay a named local: body is a view into it.
    const QString shown = InlineMarkdown::displayable(line);
    const QStringView body = trimmed(shown);
    if (body.isEmpty())
        return {AnswerLine::Kind::gap, {}};
    // Trimming came first, so an indented "  - a" gives a bullet "a", while "- " alone has shrunk
    // to "-" and stays text.
    if (auto bullet = stripBulletMarker(body))
        return {AnswerLine::Kind::bullet, *bullet};
    return {AnswerLine::Kind::text, body.toString()};
}

std::optional<QString> AnswerText::stripBulletMarker(QStringView text)
{
    static constexpr std::array<QStringView, 3> markers {u"- ", u"* ", u"• "};
    for (const QStringView marker : markers) {
        if (text.startsWith(marker))
            return text.mid(marker.size()).toString();
    }
    return std::nullopt;
}

QStringView AnswerText::trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace quenrow
