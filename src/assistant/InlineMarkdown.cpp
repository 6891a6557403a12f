/*
 * Turns one line of inline Markdown into runs of styled text, and runs into HTML. Scanner cuts the
 * line into atoms, either finished text or runs of markers; pairDelimiters then matches the marker
 * runs and adds their styles to the atoms between them; parseLine turns what is left into runs. A
 * link's text goes through the same steps on its own, drawing on the same Budget as the line
 * around it. Control characters pass through parsing and HTML output unchanged; displayable is the
 * separate step that takes them out.
 */
#include "assistant/InlineMarkdown.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace quenrow {

namespace {

// A stretch of text, or a run of emphasis markers waiting for its partner.
struct Atom
{
    QString text;
    unsigned styles = InlineRun::plain;
    QUrl link;
    QChar marker; // null for text
    int count = 0; // markers left unmatched
    // The run's length before any pairing. mayPair needs it after `count` has shrunk.
    int originalCount = 0;
    bool canOpen = false;
    bool canClose = false;

    bool isDelimiter() const { return !marker.isNull(); }
};

// Only these characters can be escaped, so "\*" gives "*" while "\a" keeps its backslash.
bool isAsciiPunctuation(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x21 && u <= 0x2f) || (u >= 0x3a && u <= 0x40) || (u >= 0x5b && u <= 0x60)
        || (u >= 0x7b && u <= 0x7e);
}

// Wider than the ASCII test above: it covers Unicode punctuation and symbols, and decides which
// side of a marker run counts as a word.
bool isPunctuation(QChar c)
{
    return c.isPunct() || c.isSymbol();
}

int runLength(QStringView line, qsizetype from, QChar c)
{
    qsizetype end = from;
    while (end < line.size() && line[end] == c)
        ++end;
    return int(end - from);
}

// The characters one line may spend looking ahead for closing markers. Answer
// text is untrusted: a line of thousands of unclosed "[", "`" or "*" would
// otherwise cost a scan each, on every streamed delta. Ordinary lines never run
// out; a hostile one shows its remaining markers as typed.
class Budget
{
public:
    explicit Budget(qsizetype lineLength)
        : m_left(16 * lineLength + 1024)
    { }

    bool spend()
    {
        // Once this is false it stays false, so every later lookahead on the line gives up too.
        if (m_left <= 0)
            return false;
        --m_left;
        return true;
    }

private:
    qsizetype m_left;
};

// The end of the code span whose opening run of `length` backticks ends at
// `from`: the index of its closing run, or none.
std::optional<qsizetype> codeSpanEnd(QStringView line, qsizetype from, int length, Budget &budget)
{
    qsizetype i = from;
    while (i < line.size()) {
        if (!budget.spend())
            return std::nullopt;
        if (line[i] != u'`') {
            ++i;
            continue;
        }
        const int run = runLength(line, i, u'`');
        if (run == length)
            return i;
        // A run of another length is content and is skipped whole. In "``a`b``" the single
        // backtick at 3 does not close the span; the pair at 5 does.
        i += run;
    }
    return std::nullopt;
}

QString codeSpanText(QStringView content)
{
    QString text = content.toString();
    const bool allSpaces = std::all_of(text.begin(), text.end(), [](QChar c) { return c == u' '; });
    // One space goes from each end, which lets a span begin or end with a backtick: " `` " becomes
    // "``". Content of spaces alone is kept as it is.
    if (text.size() >= 2 && text.front() == u' ' && text.back() == u' ' && !allSpaces)
        text = text.mid(1, text.size() - 2);
    return text;
}

QString unescaped(QStringView text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Steps onto the escaped character, which is then appended without being read as a new
        // backslash. A backslash at the very end is kept.
        if (text[i] == u'\\' && i + 1 < text.size() && isAsciiPunctuation(text[i + 1]))
            ++i;
        result += text[i];
    }
    return result;
}

// The `]` that closes the link text opened at `open`, skipping escapes, code
// spans and nested brackets.
std::optional<qsizetype> closingBracket(QStringView line, qsizetype open, Budget &budget)
{
    int depth = 0;
    for (qsizetype i = open + 1; i < line.size(); ++i) {
        if (!budget.spend())
            return std::nullopt;
        const QChar c = line[i];
        if (c == u'\\') {
            // Whatever follows a backslash is passed over, so "\]" does not close the text.
            ++i;
        } else if (c == u'`') {
            // A bracket inside a code span does not count: in "[`]`]" the result is 4, not 2. Both
            // branches stop one short of the next unread character because the loop adds one.
            const int run = runLength(line, i, u'`');
            if (auto end = codeSpanEnd(line, i + run, run, budget))
                i = *end + run - 1;
            else
                i += run - 1;
        } else if (c == u'[') {
            ++depth;
        } else if (c == u']') {
            if (depth == 0)
                return i;
            --depth;
        }
    }
    return std::nullopt;
}

// What linkTail hands back. A title is checked for form but not kept.
struct LinkTail
{
    QString destination;
    qsizetype end = 0; // index after the closing parenthesis
};

// "(destination "title")" starting at `open`, the index of the parenthesis.
std::optional<LinkTail> linkTail(QStringView line, qsizetype open, Budget &budget)
{
    qsizetype i = open + 1;
    const auto skipSpaces = [&] {
        while (i < line.size() && (line[i] == u' ' || line[i] == u'\t'))
            ++i;
    };
    skipSpaces();
    LinkTail tail;
    if (i < line.size() && line[i] == u'<') {
        const qsizetype close = line.indexOf(u'>', i + 1);
        // Charges for the indexOf search above, up to the whole rest of the line when there is no
        // ">", so repeated failed searches use up the budget.
        for (qsizetype k = i; k < (close < 0 ? line.size() : close); ++k) {
            if (!budget.spend())
                return std::nullopt;
        }
        if (close < 0)
            return std::nullopt;
        tail.destination = unescaped(line.mid(i + 1, close - i - 1));
        i = close + 1;
    } else {
        // The bare form ends at a space, a control character or a parenthesis it did not open. For
        // "(a(b)c)" the destination is "a(b)c" and `end` is 7.
        const qsizetype start = i;
        int depth = 0;
        while (i < line.size()) {
            if (!budget.spend())
                return std::nullopt;
            const QChar c = line[i];
            if (c == u'\\' && i + 1 < line.size()) {
                // Takes the backslash and its character together, so "\)" neither closes the link
                // nor changes the depth.
                i += 2;
                continue;
            }
            if (c.isSpace() || c.category() == QChar::Other_Control)
                break;
            if (c == u'(') {
                ++depth;
            } else if (c == u')') {
                if (depth == 0)
                    break;
                --depth;
            }
            ++i;
        }
        tail.destination = unescaped(line.mid(start, i - start));
    }
    skipSpaces();
    if (i < line.size() && (line[i] == u'"' || line[i] == u'\'' || line[i] == u'(')) {
        const QChar closer = line[i] == u'(' ? QChar(u')') : line[i];
        qsizetype j = i + 1;
        while (j < line.size() && line[j] != closer) {
            if (!budget.spend())
                return std::nullopt;
            j += line[j] == u'\\' ? 2 : 1;
        }
        // A backslash as the last character moves `j` past the end, hence ">=" and not "==".
        if (j >= line.size())
            return std::nullopt;
        i = j + 1;
        skipSpaces();
    }
    // Anything but the closing parenthesis here rejects the whole tail, and the caller then shows
    // the "[" as text.
    if (i >= line.size() || line[i] != u')')
        return std::nullopt;
    tail.end = i + 1;
    return tail;
}

// With `text`, a "[" is an ordinary character; this is what ends the recursion between parseLine
// and Scanner::link.
enum class Links { parsed, text };

QList<InlineRun> parseLine(QStringView line, Links links, Budget &budget);

// Reads the line once, left to right. Each helper returns the index of the first character it has
// not used, which is always past the one it was given. Text gathers in m_pending and must be
// flushed before another atom is added, or the atoms would be out of order. scan() moves the atoms
// out, so a scanner serves one call.
class Scanner
{
public:
    Scanner(QStringView line, Links links, Budget &budget)
        : m_line(line)
        , m_links(links)
        , m_budget(budget)
    { }

    std::vector<Atom> scan()
    {
        qsizetype i = 0;
        while (i < m_line.size()) {
            const QChar c = m_line[i];
            if (c == u'\\' && i + 1 < m_line.size() && isAsciiPunctuation(m_line[i + 1])) {
                // Goes straight into the text, so an escaped marker can never become a delimiter.
                m_pending += m_line[i + 1];
                i += 2;
            } else if (c == u'`') {
                i = codeSpan(i);
            } else if (c == u'[' && m_links == Links::parsed) {
                i = link(i);
            } else if (c == u'*' || c == u'_' || c == u'~') {
                i = delimiterRun(i);
            } else {
                m_pending += c;
                ++i;
            }
        }
        flush();
        return std::move(m_atoms);
    }

private:
    void flush()
    {
        if (m_pending.isEmpty())
            return;
        Atom atom;
        atom.text = std::move(m_pending);
        m_atoms.push_back(std::move(atom));
        m_pending.clear();
    }

    qsizetype codeSpan(qsizetype i)
    {
        const int run = runLength(m_line, i, u'`');
        const auto end = codeSpanEnd(m_line, i + run, run, m_budget);
        if (!end) {
            // The whole unclosed run becomes text at once; its backticks are not tried again as a
            // shorter opener.
            m_pending += m_line.mid(i, run);
            return i + run;
        }
        flush();
        Atom atom;
        atom.text = codeSpanText(m_line.mid(i + run, *end - i - run));
        atom.styles = InlineRun::code;
        m_atoms.push_back(std::move(atom));
        return *end + run;
    }

    qsizetype link(qsizetype i)
    {
        const auto close = closingBracket(m_line, i, m_budget);
        std::optional<LinkTail> tail;
        // The parenthesis must follow the bracket directly.
        if (close && *close + 1 < m_line.size() && m_line[*close + 1] == u'(')
            tail = linkTail(m_line, *close + 1, m_budget);
        if (!tail) {
            // Only the "[" becomes text. Scanning goes on right after it, so code, emphasis and
            // links further in are still found.
            m_pending += m_line[i];
            return i + 1;
        }
        flush();
        const QUrl url(tail->destination, QUrl::TolerantMode);
        const bool openable = InlineMarkdown::isOpenableLink(url);
        // A link's text holds no further links, so nesting never goes deeper.
        const QStringView text = m_line.mid(i + 1, *close - i - 1);
        // Parsed apart from the line, so markers inside the text cannot pair with markers outside.
        // The runs come back as text atoms, and emphasis around the link still adds its style to
        // them. If the address is not openable, the text is shown without a link.
        for (const InlineRun &run : parseLine(text, Links::text, m_budget)) {
            Atom atom;
            atom.text = run.text;
            atom.styles = run.styles;
            if (openable)
                atom.link = url;
            m_atoms.push_back(std::move(atom));
        }
        return tail->end;
    }

    qsizetype delimiterRun(qsizetype i)
    {
        const QChar c = m_line[i];
        const int run = runLength(m_line, i, c);
        // Strikethrough takes exactly two tildes; one or three stay text.
        if (c == u'~' && run != 2) {
            m_pending += m_line.mid(i, run);
            return i + run;
        }
        // The ends of the line count as spaces. In "a *b" the run has a space before and a letter
        // after, so it can open but not close.
        const QChar before = i > 0 ? m_line[i - 1] : QChar(u' ');
        const QChar after = i + run < m_line.size() ? m_line[i + run] : QChar(u' ');
        const bool leftFlanking = !after.isSpace()
            && (!isPunctuation(after) || before.isSpace() || isPunctuation(before));
        const bool rightFlanking = !before.isSpace()
            && (!isPunctuation(before) || after.isSpace() || isPunctuation(after));
        flush();
        Atom atom;
        atom.marker = c;
        atom.count = atom.originalCount = run;
        if (c == u'_') {
            // No emphasis inside words such as snake_case.
            atom.canOpen = leftFlanking && (!rightFlanking || isPunctuation(before));
            atom.canClose = rightFlanking && (!leftFlanking || isPunctuation(after));
        } else {
            // Unlike "_", these markers work inside words: "a*b*c" emphasizes the "b".
            atom.canOpen = leftFlanking;
            atom.canClose = rightFlanking;
        }
        m_atoms.push_back(std::move(atom));
        return i + run;
    }

    QStringView m_line;
    Links m_links;
    Budget &m_budget;
    QString m_pending;
    std::vector<Atom> m_atoms;
};

// Whether two runs match. In "*a**b*" the lengths are 1, 2 and 1: 1 + 2 = 3 keeps the middle run
// from pairing with either neighbour, so the outer two pair and "**" is shown as typed.
bool mayPair(const Atom &opener, const Atom &closer)
{
    if (opener.marker != closer.marker || !opener.canOpen || opener.count == 0)
        return false;
    if (opener.marker == u'~')
        return opener.count == 2 && closer.count == 2;
    // The rule of three keeps "*a**b*" from pairing the wrong runs.
    if ((opener.canClose || closer.canOpen)
        && (opener.originalCount + closer.originalCount) % 3 == 0
        && !(opener.originalCount % 3 == 0 && closer.originalCount % 3 == 0)) {
        return false;
    }
    return true;
}

// Takes closers from left to right and gives each the nearest earlier opener that fits, repeating
// until its markers are used up. "***a***" pairs twice: strong takes two markers from each side,
// then emphasis takes the last one.
void pairDelimiters(std::vector<Atom> &atoms, Budget &budget)
{
    for (size_t closer = 0; closer < atoms.size(); ++closer) {
        while (atoms[closer].isDelimiter() && atoms[closer].canClose && atoms[closer].count > 0) {
            std::optional<size_t> opener;
            for (size_t j = closer; j-- > 0;) {
                // Pairs already made stand when the budget runs out here.
                if (!budget.spend())
                    return;
                if (atoms[j].isDelimiter() && mayPair(atoms[j], atoms[closer])) {
                    opener = j;
                    break;
                }
            }
            // The run keeps its markers and may still open for a later closer.
            if (!opener)
                break;
            Atom &open = atoms[*opener];
            Atom &close = atoms[closer];
            int used = 1;
            unsigned style = InlineRun::emphasis;
            if (open.marker == u'~') {
                used = 2;
                style = InlineRun::strikethrough;
            } else if (open.count >= 2 && close.count >= 2) {
                used = 2;
                style = InlineRun::strong;
            }
            for (size_t k = *opener + 1; k < closer; ++k) {
                if (!budget.spend())
                    return;
                // Added to the styles already there, so nested pairs combine and a code span keeps
                // its code style.
                atoms[k].styles |= style;
                // Runs inside a pair can no longer pair across its edge.
                atoms[k].canOpen = atoms[k].canClose = false;
            }
            // Markers left over stay outside the pair: "**a*" gives a plain "*" and then an
            // emphasized "a".
            open.count -= used;
            close.count -= used;
        }
    }
}

QList<InlineRun> parseLine(QStringView line, Links links, Budget &budget)
{
    std::vector<Atom> atoms = Scanner(line, links, budget).scan();
    pairDelimiters(atoms, budget);
    QList<InlineRun> runs;
    for (Atom &atom : atoms) {
        // A marker run now stands for its unmatched markers only; one used up entirely is empty
        // and dropped.
        QString text = atom.isDelimiter() ? QString(atom.count, atom.marker) : atom.text;
        if (text.isEmpty())
            continue;
        // Joins neighbours that look alike: "a_b" is three atoms but one run.
        if (!runs.isEmpty() && runs.back().styles == atom.styles && runs.back().link == atom.link) {
            runs.back().text += text;
            continue;
        }
        runs.append({std::move(text), atom.styles, atom.link});
    }
    return runs;
}

enum class ControlAction { remove, space };

struct ControlRange
{
    char16_t first;
    char16_t last;
    ControlAction action;
};

// Both ends of a range are included. Tab (0x09) and line feed (0x0a) lie between the first two and
// are kept.
constexpr std::array<ControlRange, 4> controlRanges {{
    {0x0000, 0x0008, ControlAction::remove}, // C0 before tab
    {0x000b, 0x001f, ControlAction::remove}, // C0 after line feed, carriage return included
    {0x007f, 0x009f, ControlAction::remove}, // DEL and C1
    {0x2028, 0x2029, ControlAction::space}, // line and paragraph separators
}};

const ControlRange *controlRange(char16_t c)
{
    for (const ControlRange &range : controlRanges) {
        if (c >= range.first && c <= range.last)
            return &range;
    }
    return nullptr;
}

// Drops the characters that could end the quoted name or the style attribute it is put into: "A'B"
// becomes "AB".
QString cssFamily(const QString &family)
{
    QString result;
    for (const QChar c : family) {
        if (c != u'\'' && c != u'"' && c != u'\\' && c != u';' && c != u'<' && c != u'>')
            result += c;
    }
    return result;
}

} // namespace

QList<InlineRun> InlineMarkdown::parse(QStringView line)
{
    Budget budget(line.size());
    return parseLine(line, Links::parsed, budget);
}

// Accepts listed schemes only. A relative address has no scheme and is refused, as is a web
// address without a host.
bool InlineMarkdown::isOpenableLink(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https")
        return !url.host().isEmpty();
    if (scheme == u"mailto")
        return !url.path().isEmpty();
    return false;
}

// "a\r\nb" becomes "a\nb", while a line separator between two words leaves a space so that they do
// not run together.
QString InlineMarkdown::displayable(QStringView text)
{
    const bool clean = std::none_of(text.begin(), text.end(),
                                    [](QChar c) { return controlRange(c.unicode()) != nullptr; });
    if (clean)
        return text.toString();
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const ControlRange *range = controlRange(c.unicode());
        if (!range)
            result += c;
        else if (range->action == ControlAction::space)
            result += u' ';
    }
    return result;
}

QString InlineMarkdown::toHtml(const QList<InlineRun> &runs, const QString &codeFamily,
                               int lineSpacing)
{
    // Without pre-wrap, HTML would collapse repeated spaces in the text.
    QString document = QStringLiteral("<div style=\"white-space:pre-wrap; line-height:%1px; "
                                      "-qt-line-height-type:line-distance\">")
                           .arg(lineSpacing);
    for (const InlineRun &run : runs) {
        // Escaping comes first, so the tags added below stay markup. They nest outwards from code
        // to the link, which encloses all the styles.
        QString html = run.text.toHtmlEscaped();
        if (run.styles & InlineRun::code) {
            html = QStringLiteral("<span style=\"font-family:'%1'\">%2</span>")
                       .arg(cssFamily(codeFamily), html);
        }
        if (run.styles & InlineRun::strikethrough)
            html = QStringLiteral("<s>") + html + QStringLiteral("</s>");
        if (run.styles & InlineRun::emphasis)
            html = QStringLiteral("<i>") + html + QStringLiteral("</i>");
        if (run.styles & InlineRun::strong)
            html = QStringLiteral("<b>") + html + QStringLiteral("</b>");
        if (!run.link.isEmpty()) {
            // Both values go in with one arg() call. An encoded address may contain "%2F", and a
            // second call would take its "%2" for the placeholder.
            html = QStringLiteral("<a href=\"%1\">%2</a>")
                       .arg(QString::fromLatin1(run.link.toEncoded()).toHtmlEscaped(), html);
        }
        document += html;
    }
    document += QStringLiteral("</div>");
    return document;
}

QString InlineMarkdown::plainTooltip(const QString &text)
{
    if (text.isEmpty())
        return {};
    // The paragraph makes the tooltip rich text, so the text is escaped for any markup in it to
    // show literally.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + displayable(text).toHtmlEscaped()
        + QStringLiteral("</p>");
}

} // namespace quenrow
