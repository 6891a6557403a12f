/*
 * Checks how lines written by a model become styled runs, escaped HTML, and lines classed as
 * bullet, gap or text. Most tests are tables: a _data method fills in rows, and the method of the
 * same name compares them one at a time. Runs are flattened into a short string first, so one
 * expected value covers text, styles and link together. The thread through the tests is that text
 * which is no valid markup stays visible, while a link target survives just for the accepted
 * schemes.
 */
#include "assistant/AnswerText.h"
#include "assistant/InlineMarkdown.h"

#include <QTest>

using namespace quenrow;

namespace {

// "text{flags→link}" per run, "|" between runs; flags i b s c.
QString describe(const QList<InlineRun> &runs)
{
    QStringList parts;
    for (const InlineRun &run : runs) {
        QString flags;
        // The flags are added in a fixed order, so a run that is both strong and emphasised reads
        // {ib} whichever marker was the outer one.
        if (run.styles & InlineRun::emphasis)
            flags += u'i';
        if (run.styles & InlineRun::strong)
            flags += u'b';
        if (run.styles & InlineRun::strikethrough)
            flags += u's';
        if (run.styles & InlineRun::code)
            flags += u'c';
        // toEncoded gives the percent-encoded form, so a space in a target appears as %20 in the
        // expected strings. A refused link has an empty URL and shows no arrow.
        if (!run.link.isEmpty())
            flags += QStringLiteral("→") + QString::fromLatin1(run.link.toEncoded());
        parts.append(run.text + u'{' + flags + u'}');
    }
    // No runs at all join to an empty string, which is what the "empty" row expects.
    return parts.join(u'|');
}

} // namespace

// The class has no fields, so rows and tests can be added or moved without affecting one another.
// QtTest calls a _data slot first and then runs its test once for each row.
class InlineMarkdownTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesInlineMarkup_data();
    void parsesInlineMarkup();
    void hostileLinesKeepTheirText();
    void linksOpenOnlyForWebAndMail_data();
    void linksOpenOnlyForWebAndMail();
    void controlCharactersAreRemoved_data();
    void controlCharactersAreRemoved();
    void htmlOfModelTextIsEscaped();
    void linesBecomeBulletsGapsAndText_data();
    void linesBecomeBulletsGapsAndText();
    void splitsAtEveryLineFeed();
};

void InlineMarkdownTest::parsesInlineMarkup_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("runs");

    QTest::newRow("plain") << "hello world"
                           << "hello world{}";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("star emphasis") << "*a* b"
                                   << "a{i}| b{}";
    QTest::newRow("underscore emphasis") << "_a_"
                                         << "a{i}";
    QTest::newRow("strong at line start") << "**b** c"
                                          << "b{b}| c{}";
    QTest::newRow("underscore strong") << "__b__"
                                       << "b{b}";
    QTest::newRow("strong emphasis") << "***x***"
                                     << "x{ib}";
    // The inner style adds to the outer one instead of replacing it, so the line splits into three
    // runs: "a " strong, "b" strong and emphasised, " c" strong again.
    QTest::newRow("nested") << "**a *b* c**"
                            << "a {b}|b{ib}| c{b}";
    QTest::newRow("strike") << "~~gone~~ here"
                            << "gone{s}| here{}";
    // Two tildes strike text through; this row and the next pin down that one or three are left as
    // they are.
    QTest::newRow("one tilde stays") << "~a~"
                                     << "~a~{}";
    QTest::newRow("three tildes stay") << "~~~a~~~"
                                       << "~~~a~~~{}";
    QTest::newRow("code") << "run `c` now"
                          << "run {}|c{c}| now{}";
    // Code wins over everything inside it: the stars and the link stay literal in a single run
    // that carries neither a strong flag nor a link.
    QTest::newRow("code keeps markers") << "`**x** [a](https://a.org)`"
                                        << "**x** [a](https://a.org){c}";
    // A pair of backticks closes at the next pair, so the single one between them is content.
    QTest::newRow("double backticks") << "``a ` b``"
                                      << "a ` b{c}";
    QTest::newRow("unclosed backtick") << "`a"
                                       << "`a{}";
    QTest::newRow("lone star") << "a * b"
                               << "a * b{}";
    QTest::newRow("unclosed strong") << "**a"
                                     << "**a{}";
    // The first star finds no partner and stays in the text, but it must not keep the strong pair
    // after it from being recognised.
    QTest::newRow("unclosed emphasis before strong") << "*a **b**"
                                                     << "*a {}|b{b}";
    QTest::newRow("snake_case stays") << "snake_case_name"
                                      << "snake_case_name{}";
    // With the C++ escapes undone the line is \*a\*. The backslash vanishes before a star, and the
    // next two rows keep it before a letter and at the end of the line.
    QTest::newRow("escaped stars") << "\\*a\\*"
                                   << "*a*{}";
    QTest::newRow("backslash before a letter") << "a\\b"
                                               << "a\\b{}";
    QTest::newRow("trailing backslash") << "a\\"
                                        << "a\\{}";
    // Parsing neither strips tags nor decodes entities. Escaping is left to toHtml, so a caller
    // that shows the runs as HTML has to go through it.
    QTest::newRow("html stays text") << "<b>x</b> &amp;"
                                     << "<b>x</b> &amp;{}";
    // Heading, number and quote marks come out as plain text in this row and the next two, since
    // the parser deals with markup inside a line.
    QTest::newRow("heading marks stay") << "# h"
                                        << "# h{}";
    QTest::newRow("numbered item stays") << "1. x"
                                         << "1. x{}";
    QTest::newRow("quote mark stays") << "> q"
                                      << "> q{}";
    QTest::newRow("white space kept") << "a   b\tc  "
                                      << "a   b\tc  {}";
    QTest::newRow("brackets without target") << "[a] b"
                                             << "[a] b{}";
    QTest::newRow("unclosed link target") << "[a](https://a.org"
                                          << "[a](https://a.org{}";
    QTest::newRow("link") << "[b](https://example.org/a_b)"
                          << "b{→https://example.org/a_b}";
    // One link can span several runs. Each of them carries the target, so a renderer can treat the
    // runs separately.
    QTest::newRow("emphasis in link") << "[*b* c](https://a.org)"
                                      << "b{i→https://a.org}| c{→https://a.org}";
    QTest::newRow("link with title") << "[t](https://a.org \"T\")"
                                     << "t{→https://a.org}";
    QTest::newRow("link in angle brackets") << "[t](<https://a.org/x y>)"
                                            << "t{→https://a.org/x%20y}";
    // Parentheses are counted: the first closing one ends the pair inside the target, the second
    // ends the link.
    QTest::newRow("parentheses in target") << "[w](https://a.org/A_(b))"
                                           << "w{→https://a.org/A_(b)}";
    // The refused link leaves its label behind as ordinary text, which merges with its neighbours
    // into the one run "<b>x</b> a ". The accepted link after it is unaffected.
    QTest::newRow("the answer of the safety check")
        << "<b>x</b> [a](quenrow://stop) [b](https://example.org/a_b) `c`"
        << "<b>x</b> a {}|b{→https://example.org/a_b}| {}|c{c}";
}

void InlineMarkdownTest::parsesInlineMarkup()
{
    QFETCH(QString, line);
    QFETCH(QString, runs);
    QCOMPARE(describe(InlineMarkdown::parse(line)), runs);
}

void InlineMarkdownTest::hostileLinesKeepTheirText()
{
    // Thousands of markers that never close: every character still shows.
    const auto joined = [](const QList<InlineRun> &runs) {
        QString text;
        for (const InlineRun &run : runs)
            text += run.text;
        return text;
    };
    // The three lines cover stars without a partner, links that break off inside a title, and
    // labels that never end. The result has to equal the input exactly, so a parser that gives up
    // early must still hand back the rest of the line.
    for (const QString &line :
         {QStringLiteral("a* ").repeated(5000), QStringLiteral("[a](x \"").repeated(3000),
          QStringLiteral("[a ").repeated(3000)}) {
        QCOMPARE(joined(InlineMarkdown::parse(line)), line);
    }
    // Links nested thousands deep are parsed one level down, never deeper.
    const QString nested = QStringLiteral("[").repeated(3000) + QStringLiteral("x")
        + QStringLiteral("](https://a.org)").repeated(3000);
    // These links are well formed, so some of the markup may disappear. The test therefore asks
    // just that the innermost text survives and that nothing is duplicated beyond the input's
    // length.
    const QList<InlineRun> runs = InlineMarkdown::parse(nested);
    QVERIFY(joined(runs).contains(u'x'));
    QVERIFY(joined(runs).size() <= nested.size());
}

void InlineMarkdownTest::linksOpenOnlyForWebAndMail_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("openable");

    QTest::newRow("https") << "https://example.org/a" << true;
    QTest::newRow("http") << "http://example.org" << true;
    // URL schemes are case-insensitive, so a comparison with the raw text would wrongly refuse
    // this one.
    QTest::newRow("upper-case scheme") << "HTTPS://example.org" << true;
    QTest::newRow("mailto") << "mailto:someone@example.org" << true;
    // The scheme alone decides in this row and the next: it is refused with an authority part and
    // without one.
    QTest::newRow("our own scheme") << "quenrow://stop" << false;
    QTest::newRow("our own scheme, opaque") << "quenrow:start" << false;
    QTest::newRow("local file") << "file:///etc/passwd" << false;
    QTest::newRow("script") << "javascript:alert(1)" << false;
    QTest::newRow("data") << "data:text/html,<b>x</b>" << false;
    QTest::newRow("meeting app scheme") << "zoommtg://join" << false;
    QTest::newRow("relative path") << "/home/user" << false;
    // The scheme is acceptable but there is no host. Together with the bare "mailto:" below, it
    // shows that a permitted scheme is not enough without something to open.
    QTest::newRow("http without host") << "http:foo" << false;
    QTest::newRow("empty mailto") << "mailto:" << false;
    QTest::newRow("empty") << "" << false;
}

void InlineMarkdownTest::linksOpenOnlyForWebAndMail()
{
    QFETCH(QString, target);
    QFETCH(bool, openable);
    // The target is pasted in unescaped, so a new row must not hold white space or an unbalanced
    // parenthesis, which would change where the link ends.
    const QList<InlineRun> runs =
        InlineMarkdown::parse(QStringLiteral("[x](") + target + QStringLiteral(")"));
    // Refused or not, the link's text stays and its target never shows.
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs[0].text, QStringLiteral("x"));
    // The parser and the separate check have to agree on each row. If they drifted apart, a link
    // could be shown that is refused later, or the reverse.
    QCOMPARE(!runs[0].link.isEmpty(), openable);
    QCOMPARE(InlineMarkdown::isOpenableLink(QUrl(target)), openable);
}

void InlineMarkdownTest::controlCharactersAreRemoved_data()
{
    QTest::addColumn<int>("character");
    QTest::addColumn<QString>("shown");

    // Each range at both ends, and its neighbours outside it.
    QTest::newRow("NUL") << 0x0000 << "ab";
    QTest::newRow("backspace") << 0x0008 << "ab";
    // Tab and line feed are kept, so the removed characters below the space fall into two
    // stretches, one ending at 0x08 and one starting at 0x0b.
    QTest::newRow("tab stays") << 0x0009 << "a\tb";
    QTest::newRow("line feed stays") << 0x000a << "a\nb";
    QTest::newRow("vertical tab") << 0x000b << "ab";
    QTest::newRow("carriage return") << 0x000d << "ab";
    QTest::newRow("unit separator") << 0x001f << "ab";
    QTest::newRow("space stays") << 0x0020 << "a b";
    QTest::newRow("tilde stays") << 0x007e << "a~b";
    QTest::newRow("DEL") << 0x007f << "ab";
    QTest::newRow("first C1") << 0x0080 << "ab";
    QTest::newRow("last C1") << 0x009f << "ab";
    QTest::newRow("no-break space stays") << 0x00a0 << "a\u00a0b";
    QTest::newRow("hyphenation point stays") << 0x2027 << "a\u2027b";
    // This separator and the next turn into a space instead of vanishing, so the words on either
    // side do not run together.
    QTest::newRow("line separator") << 0x2028 << "a b";
    QTest::newRow("paragraph separator") << 0x2029 << "a b";
    QTest::newRow("left-to-right embedding stays") << 0x202a << "a\u202ab";
}

void InlineMarkdownTest::controlCharactersAreRemoved()
{
    QFETCH(int, character);
    QFETCH(QString, shown);
    // The value becomes one UTF-16 unit, so a row can hold nothing above 0xffff. A QString carries
    // its length, which lets NUL stand between the two letters without ending the text.
    const QString text = QStringLiteral("a") + QChar(char16_t(character)) + QStringLiteral("b");
    QCOMPARE(InlineMarkdown::displayable(text), shown);
    // The line feed row is left out because AnswerText::lines splits at that character, so a
    // single line does not contain one.
    if (!shown.contains(u'\n')) {
        // An answer line goes through the same table.
        QCOMPARE(AnswerText::line(text).body, shown);
    }
}

void InlineMarkdownTest::htmlOfModelTextIsEscaped()
{
    // Four places try to break out of the markup: a raw tag, a quote in a label, a quote and a tag
    // in a link target, and a quote with a semicolon in the font name.
    const QString html = InlineMarkdown::toHtml(
        InlineMarkdown::parse(
            QStringLiteral("<img src=x onerror=y> [a\"b](https://a.org/?q=\"><script>) `c`")),
        QStringLiteral("Mono'; color:red"));
    QVERIFY(!html.contains(QStringLiteral("<img")));
    QVERIFY(!html.contains(QStringLiteral("<script")));
    // The absence checks above would also pass on an empty result, so the escaped forms are
    // required as well.
    QVERIFY(html.contains(QStringLiteral("&lt;img src=x onerror=y&gt;")));
    // The target is percent-encoded: no quote ends the attribute.
    QVERIFY(html.contains(QStringLiteral("<a href=\"https://a.org/?q=%22%3E%3Cscript%3E\">")));
    QVERIFY(html.contains(QStringLiteral("a&quot;b")));
    // The font name loses its quote and semicolon: "Mono'; color:red" becomes "Mono color:red",
    // which stays one quoted family name and cannot start a style property of its own.
    QVERIFY(html.contains(QStringLiteral("font-family:'Mono color:red'")));

    // Compared with contains, so markup around the escaped text is free to change. An empty text
    // must give an empty result and not a bare wrapper.
    const QString tooltip = InlineMarkdown::plainTooltip(QStringLiteral("<i>Q&A</i>"));
    QVERIFY(tooltip.contains(QStringLiteral("&lt;i&gt;Q&amp;A&lt;/i&gt;")));
    QVERIFY(InlineMarkdown::plainTooltip(QString()).isEmpty());
}

void InlineMarkdownTest::linesBecomeBulletsGapsAndText_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("body");

    // The kinds are cast to int so that a failed comparison prints two numbers.
    const int gap = int(AnswerLine::Kind::gap);
    const int bullet = int(AnswerLine::Kind::bullet);
    const int text = int(AnswerLine::Kind::text);
    QTest::newRow("hyphen") << "- a" << bullet << "a";
    QTest::newRow("indented asterisk") << "  * a" << bullet << "a";
    QTest::newRow("bullet character") << "• a" << bullet << "a";
    QTest::newRow("tab-indented hyphen") << "\t- a" << bullet << "a";
    // The marker takes one space with it. Of the three spaces after the hyphen, two remain in the
    // body.
    QTest::newRow("body keeps its spaces") << "-   a" << bullet << "  a";
    // One marker is removed per line, so the second hyphen belongs to the body.
    QTest::newRow("nested marker is text") << "- - a" << bullet << "- a";
    QTest::newRow("hyphen before text") << "-a" << text << "-a";
    // The trailing space is trimmed, and a hyphen with nothing after it is text, not an empty
    // bullet.
    QTest::newRow("hyphen and space alone") << "- " << text << "-";
    // A star followed by another star is no bullet marker. The line keeps its markup for the
    // inline parser.
    QTest::newRow("strong at the start") << "**b** c" << text << "**b** c";
    QTest::newRow("numbered item") << "1. x" << text << "1. x";
    QTest::newRow("heading") << "# h" << text << "# h";
    QTest::newRow("trimmed") << " \tx \t" << text << "x";
    QTest::newRow("carriage return of CRLF") << "x\r" << text << "x";
    QTest::newRow("empty") << "" << gap << "";
    QTest::newRow("spaces and tabs") << " \t " << gap << "";
}

void InlineMarkdownTest::linesBecomeBulletsGapsAndText()
{
    QFETCH(QString, line);
    QFETCH(int, kind);
    QFETCH(QString, body);
    const AnswerLine result = AnswerText::line(line);
    QCOMPARE(int(result.kind), kind);
    QCOMPARE(result.body, body);
}

void InlineMarkdownTest::splitsAtEveryLineFeed()
{
    using Kind = AnswerLine::Kind;
    // Two line feeds make three entries, and the empty stretch between them becomes a gap.
    QCOMPARE(AnswerText::lines(u"a\n\nb"),
             (QList<AnswerLine> {{Kind::text, "a"}, {Kind::gap, {}}, {Kind::text, "b"}}));
    // A closing line feed is not swallowed: it leaves an empty last line, so the number of entries
    // is the number of line feeds plus one.
    QCOMPARE(AnswerText::lines(u"- a\n"),
             (QList<AnswerLine> {{Kind::bullet, "a"}, {Kind::gap, {}}}));
    QCOMPARE(AnswerText::lines(u"one long line without a break").size(), 1);
}

QTEST_GUILESS_MAIN(InlineMarkdownTest)
#include "tst_InlineMarkdown.moc"
