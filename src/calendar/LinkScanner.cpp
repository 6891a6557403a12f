#include "calendar/LinkScanner.h"

namespace quenrow {

namespace {

// Long enough for the longest wrapped invitation link; bounds the search for
// the closing ">" of a link broken across lines.
constexpr qsizetype maxBracketedLinkLength = 8192;
constexpr qsizetype maxReferenceLength = 10; // "#x10FFFF" and "nbsp" fit

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isSchemeChar(QChar c)
{
    return isAsciiLetter(c) || isAsciiDigit(c) || c == u'+' || c == u'-' || c == u'.';
}

// Characters that cannot be part of a link in running text.
bool endsLink(QChar c)
{
    if (c.isSpace() || c.category() == QChar::Other_Control)
        return true;
    switch (c.unicode()) {
    case u'<':
    case u'>':
    case u'"':
    case u'\'':
    case u'`':
    case u'{':
    case u'}':
    case u'|':
    case u'\\':
    case u'^':
    case 0x201C: // typographic quotes and guillemets
    case 0x201D:
    case 0x2018:
    case 0x2019:
    case 0x00AB:
    case 0x00BB:
        return true;
    default:
        return false;
    }
}

// A link starts only where a word starts, so "foo.www.x" or "a@www.x" do not.
bool startsWord(const QString &text, qsizetype pos)
{
    if (pos == 0)
        return true;
    const QChar before = text.at(pos - 1);
    return !(before.isLetterOrNumber() || before == u'.' || before == u'-' || before == u'+'
             || before == u'@' || before == u'/' || before == u'_');
}

// Length of "scheme:/" at pos, or 0.
qsizetype schemePrefixLength(const QString &text, qsizetype pos)
{
    if (!isAsciiLetter(text.at(pos)))
        return 0;
    qsizetype i = pos + 1;
    while (i < text.size() && isSchemeChar(text.at(i)))
        ++i;
    if (i + 1 < text.size() && text.at(i) == u':' && text.at(i + 1) == u'/')
        return i + 2 - pos;
    return 0;
}

bool startsWithWww(const QString &text, qsizetype pos)
{
    return QStringView(text).mid(pos, 4).compare(u"www.", Qt::CaseInsensitive) == 0
        && pos + 4 < text.size() && !endsLink(text.at(pos + 4)) && text.at(pos + 4) != u'.';
}

bool isHostChar(QChar c)
{
    return isAsciiLetter(c) || isAsciiDigit(c) || c == u'-' || c == u'.';
}

// Length of "host/" at pos for a dotted host that the filter accepts, or 0.
// Only hosts the caller knows are read this way, so "example.com/page" or
// "v1.2/notes" in running text stay plain words.
qsizetype bareHostPrefixLength(const QString &text, qsizetype pos,
                               const LinkScanner::BareHostFilter &accepts)
{
    if (!accepts || !(isAsciiLetter(text.at(pos)) || isAsciiDigit(text.at(pos))))
        return 0;
    qsizetype i = pos;
    while (i < text.size() && isHostChar(text.at(i)))
        ++i;
    if (i + 1 >= text.size() || text.at(i) != u'/' || endsLink(text.at(i + 1)))
        return 0;
    const QString host = text.mid(pos, i - pos).toLower();
    if (!host.contains(u'.') || host.endsWith(u'.') || host.contains(QLatin1String(".."))
        || !accepts(host))
        return 0;
    return i + 1 - pos;
}

// Drops sentence punctuation and unbalanced closing brackets after a link.
qsizetype trimTrailing(const QString &text, qsizetype start, qsizetype end)
{
    while (end > start) {
        const QChar last = text.at(end - 1);
        if (QStringView(u".,;:!?*").contains(last)) {
            --end;
            continue;
        }
        if (last == u')' || last == u']') {
            const QChar open = last == u')' ? u'(' : u'[';
            const QStringView span = QStringView(text).mid(start, end - start);
            if (span.count(open) < span.count(last)) {
                --end;
                continue;
            }
        }
        break;
    }
    return end;
}

// A link written as <https://...> may have been broken across lines by a mail
// client; inside the brackets the line breaks are not part of it.
bool joinBracketed(const QString &text, qsizetype start, QString *link, qsizetype *end)
{
    if (start == 0 || text.at(start - 1) != u'<')
        return false;
    const qsizetype limit = std::min(text.size(), start + maxBracketedLinkLength);
    qsizetype close = -1;
    bool brokenAcrossLines = false;
    for (qsizetype i = start; i < limit; ++i) {
        const QChar c = text.at(i);
        if (c == u'>') {
            close = i;
            break;
        }
        if (c == u'<' || c == u'"')
            return false;
        if (c == u'\n' || c == u'\r')
            brokenAcrossLines = true;
    }
    if (close < 0 || !brokenAcrossLines)
        return false;
    // Every blank run inside must hold a line break: "<a b>" is not one link.
    QString joined;
    for (qsizetype i = start; i < close;) {
        if (!text.at(i).isSpace()) {
            joined.append(text.at(i++));
            continue;
        }
        bool hasBreak = false;
        while (i < close && text.at(i).isSpace()) {
            hasBreak = hasBreak || text.at(i) == u'\n' || text.at(i) == u'\r';
            ++i;
        }
        if (!hasBreak)
            return false;
    }
    *link = joined;
    *end = close + 1;
    return true;
}

std::optional<char32_t> namedReference(QStringView name)
{
    static const std::pair<const char16_t *, char32_t> names[] = {
        {u"amp", u'&'},  {u"lt", u'<'},    {u"gt", u'>'},
        {u"quot", u'"'}, {u"apos", u'\''}, {u"nbsp", 0xA0},
    };
    for (const auto &[entity, value] : names) {
        if (name.compare(QStringView(entity), Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

std::optional<char32_t> numericReference(QStringView body)
{
    bool ok = false;
    uint value = 0;
    if (body.size() > 1 && (body.at(0) == u'x' || body.at(0) == u'X'))
        value = body.mid(1).toUInt(&ok, 16);
    else
        value = body.toUInt(&ok, 10);
    if (!ok || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return char32_t(value);
}

} // namespace

QString LinkScanner::decodeCharacterReferences(const QString &text)
{
    if (!text.contains(u'&'))
        return text;
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // References are short; looking further would make "&&&..." quadratic.
        const qsizetype offset =
            c == u'&' ? QStringView(text).mid(i + 1, maxReferenceLength).indexOf(u';') : -1;
        const qsizetype semicolon = offset < 0 ? -1 : i + 1 + offset;
        if (semicolon < 0) {
            result.append(c);
            continue;
        }
        const QStringView body = QStringView(text).mid(i + 1, semicolon - i - 1);
        const std::optional<char32_t> decoded =
            body.startsWith(u'#') ? numericReference(body.mid(1)) : namedReference(body);
        if (!decoded) {
            result.append(c);
            continue;
        }
        const char32_t codePoint[] = {*decoded};
        result.append(QString::fromUcs4(codePoint, 1));
        i = semicolon;
    }
    return result;
}

QList<QUrl> LinkScanner::links(const QString &input, const BareHostFilter &bareHosts)
{
    const QString text = decodeCharacterReferences(input);
    QList<QUrl> result;
    qsizetype pos = 0;
    while (pos < text.size()) {
        if (!startsWord(text, pos)) {
            ++pos;
            continue;
        }
        const qsizetype schemeLength = schemePrefixLength(text, pos);
        const bool www = schemeLength == 0 && startsWithWww(text, pos);
        const bool bare =
            schemeLength == 0 && !www && bareHostPrefixLength(text, pos, bareHosts) > 0;
        if (schemeLength == 0 && !www && !bare) {
            ++pos;
            continue;
        }

        QString link;
        qsizetype end = pos;
        if (!joinBracketed(text, pos, &link, &end)) {
            end = pos;
            while (end < text.size() && !endsLink(text.at(end)))
                ++end;
            const qsizetype trimmed = trimTrailing(text, pos, end);
            link = text.mid(pos, trimmed - pos);
        }
        if (www)
            link.prepend(QStringLiteral("http://"));
        else if (bare)
            link.prepend(QStringLiteral("https://"));
        const QUrl url(link);
        if (url.isValid() && !url.scheme().isEmpty())
            result.append(url);
        pos = std::max(end, pos + 1);
    }
    return result;
}

} // namespace quenrow
