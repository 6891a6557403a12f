/*
 * Turns an Exec value into an argument list in two passes. splitWords first cuts the text into
 * words that remember which stretches were quoted, and Expander then replaces the field codes word
 * by word. Because the splitting is over before a link is inserted, spaces or quotes in a link
 * cannot change where arguments begin and end. DesktopExec::expand runs both passes and watches
 * the Expander's count of link codes: it refuses a link in the program or in a shell script, and
 * appends the links when no code asked for them.
 */
#include "platform/apps/DesktopExec.h"

#include "platform/apps/DesktopEntry.h"

namespace quenrow {

namespace {

// One argument as written: quoted and unquoted stretches keep apart because
// field codes are expanded only outside quotes.
struct Piece
{
    QString text;
    bool quoted = false;
};
using Word = QList<Piece>;

// Reads character by character, closing a word at each unquoted blank. Quotes do not end a word:
// a"b c"d is one word of three pieces, with only the middle one marked as quoted.
Result<QList<Word>, DesktopExecError> splitWords(const QString &exec)
{
    QList<Word> words;
    Word word;
    bool inWord = false;
    const auto appendTo = [&word, &inWord](QChar c, bool quoted) {
        // A new piece starts only where quoting changes, so neighbouring stretches of the same
        // kind share one piece.
        if (word.isEmpty() || word.last().quoted != quoted)
            word.append({QString(), quoted});
        word.last().text.append(c);
        inWord = true;
    };
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (c == u' ' || c == u'\t' || c == u'\n') {
            // Several blanks in a row add no empty words.
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else if (c == u'"') {
            inWord = true;
            // The loop ends only at the closing quote or, when the text runs out, with a failure.
            for (++i;; ++i) {
                if (i >= exec.size())
                    return Failure(DesktopExecError::unterminatedQuote);
                QChar q = exec.at(i);
                if (q == u'"')
                    break;
                // Inside double quotes a backslash escapes just these four characters: "\$5" gives
                // $5, while "\d" keeps its backslash.
                if (q == u'\\' && i + 1 < exec.size()
                    && QStringView(u"\"`$\\").contains(exec.at(i + 1)))
                    q = exec.at(++i);
                appendTo(q, true);
            }
            if (word.isEmpty()) // "" is an empty argument
                word.append({QString(), true});
        } else if (c == u'\'') {
            // Not part of the format, but common and unambiguous: literal text.
            inWord = true;
            const qsizetype close = exec.indexOf(u'\'', i + 1);
            if (close < 0)
                return Failure(DesktopExecError::unterminatedQuote);
            // No escapes apply here. The text is marked as quoted, so link field codes are refused
            // in it as in double quotes.
            for (qsizetype j = i + 1; j < close; ++j)
                appendTo(exec.at(j), true);
            if (word.isEmpty())
                word.append({QString(), true});
            // Stands on the closing quote; the loop's own increment steps past it.
            i = close;
        } else if (c == u'\\' && i + 1 < exec.size()) {
            // The next character loses its meaning to the splitter, so an escaped blank stays in
            // the word. The piece is still unquoted, and an escaped percent sign still starts a
            // field code.
            appendTo(exec.at(++i), false);
        } else {
            appendTo(c, false);
        }
    }
    // The last word has no blank after it to close it.
    if (inWord)
        words.append(word);
    return words;
}

QString linkArgument(const QUrl &link, bool asFile)
{
    return asFile && link.isLocalFile() ? link.toLocalFile() : link.toString(QUrl::FullyEncoded);
}

// One instance serves the whole command, since m_linkUses adds up over its words. It holds
// references, so the links and the context must outlive it.
class Expander
{
public:
    Expander(const QList<QUrl> &links, const DesktopExec::Context &context)
        : m_links(links)
        , m_context(context)
    { }

    bool usedLinks() const { return m_linkUses > 0; }
    int linkUses() const { return m_linkUses; }

    Result<QStringList, DesktopExecError> expand(const Word &word)
    {
        // An empty list is an answer too and makes the argument disappear; only nullopt passes the
        // word on to expandInline.
        if (std::optional<QStringList> alone = expandAlone(word))
            return *std::move(alone);
        const auto expanded = expandInline(word);
        if (!expanded)
            return Failure(expanded.error());
        return QStringList {*expanded};
    }

private:
    // A field code standing alone as an argument may give none or several.
    std::optional<QStringList> expandAlone(const Word &word)
    {
        // Only an unquoted word of exactly two characters qualifies. A quoted "%U" goes to
        // expandInline, which refuses it.
        if (word.size() != 1 || word.first().quoted || word.first().text.size() != 2)
            return std::nullopt;
        const QString &text = word.first().text;
        if (text == u"%U" || text == u"%F") {
            // Counted even when there are no links, so the checks in DesktopExec::expand do not
            // depend on what is being opened.
            ++m_linkUses;
            QStringList arguments;
            for (const QUrl &link : m_links)
                arguments.append(linkArgument(link, text == u"%F"));
            return arguments;
        }
        if (text == u"%u" || text == u"%f") {
            ++m_linkUses;
            if (m_links.isEmpty())
                return QStringList();
            // Takes the first link alone; as the use is counted, the others are not appended
            // later.
            return QStringList {linkArgument(m_links.first(), text == u"%f")};
        }
        // Gives two arguments or none, so --icon never stands without its value. Within a longer
        // word expandInline inserts just the icon.
        if (text == u"%i")
            return m_context.icon.isEmpty()
                ? QStringList()
                : QStringList {QStringLiteral("--icon"), m_context.icon};
        return std::nullopt;
    }

    // Joins all pieces into exactly one argument, which may be empty: --open=%u without links
    // gives --open=.
    Result<QString, DesktopExecError> expandInline(const Word &word)
    {
        QString result;
        for (const Piece &piece : word) {
            for (qsizetype i = 0; i < piece.text.size(); ++i) {
                const QChar c = piece.text.at(i);
                if (c != u'%') {
                    result.append(c);
                    continue;
                }
                // A code cannot reach across a quote boundary, so %"u" fails here.
                if (i + 1 == piece.text.size())
                    return Failure(DesktopExecError::unknownFieldCode);
                const QChar code = piece.text.at(++i);
                if (QStringView(u"uUfF").contains(code) && piece.quoted) {
                    // Quoted arguments usually go to a shell (sh -c "..."):
                    // a link there could run commands.
                    return Failure(DesktopExecError::linkInsideQuotes);
                }
                switch (code.unicode()) {
                // Both signs are used up, so %%u gives the text %u and inserts no link.
                case u'%':
                    result.append(u'%');
                    break;
                case u'u':
                case u'U':
                case u'f':
                case u'F':
                    ++m_linkUses;
                    // One argument has room for one link, so %U and %F also take just the first
                    // here.
                    if (!m_links.isEmpty())
                        result.append(linkArgument(m_links.first(), code.toLower() == u'f'));
                    break;
                case u'i':
                    result.append(m_context.icon);
                    break;
                case u'c':
                    result.append(m_context.name);
                    break;
                case u'k':
                    result.append(m_context.location);
                    break;
                case u'd': // deprecated: removed
                case u'D':
                case u'n':
                case u'N':
                case u'v':
                case u'm':
                    break;
                default:
                    return Failure(DesktopExecError::unknownFieldCode);
                }
            }
        }
        return result;
    }

    const QList<QUrl> &m_links;
    const DesktopExec::Context &m_context;
    int m_linkUses = 0;
};

// Ignores quoting, so that sh, "sh" and s"h" compare as the same program.
QString plainText(const Word &word)
{
    QString text;
    for (const Piece &piece : word)
        text += piece.text;
    return text;
}

QString programName(const Word &word)
{
    const QString path = plainText(word);
    // Without a slash lastIndexOf gives -1 and the whole text remains; /usr/bin/env gives env.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// The index of the script of "sh -c SCRIPT" (also behind env and its
// settings), or -1. A link inside such a script runs as shell code however
// it was quoted or escaped in the entry.
qsizetype shellScriptIndex(const QList<Word> &words)
{
    static const QStringList shells = {
        QStringLiteral("sh"),      QStringLiteral("bash"), QStringLiteral("dash"),
        QStringLiteral("zsh"),     QStringLiteral("ksh"),  QStringLiteral("mksh"),
        QStringLiteral("fish"),    QStringLiteral("csh"),  QStringLiteral("tcsh"),
        QStringLiteral("busybox"),
    };
    qsizetype i = 0;
    if (i < words.size() && programName(words.at(i)) == u"env") {
        ++i;
        // Steps over options and NAME=value settings: in env A=1 sh -c SCRIPT the search goes on
        // at sh.
        while (
            i < words.size()
            && (plainText(words.at(i)).startsWith(u'-') || plainText(words.at(i)).contains(u'=')))
            ++i;
    }
    if (i >= words.size() || !shells.contains(programName(words.at(i))))
        return -1;
    for (++i; i < words.size(); ++i) {
        const QString option = plainText(words.at(i));
        if (programName(words.at(i)) == u"sh" || programName(words.at(i)) == u"ash")
            continue; // busybox sh -c
        // A word without a dash ends the search, because it is a script file and a later -c
        // belongs to that: sh run.sh -c gives -1.
        if (option.size() < 2 || option.at(0) != u'-' || option.at(1) == u'-')
            return -1;
        // Bundled options count, so -lc is found too. If nothing follows, the index lies past the
        // last word and matches none in expand.
        if (option.mid(1).contains(u'c'))
            return i + 1;
    }
    return -1;
}

} // namespace

QString description(DesktopExecError error)
{
    switch (error) {
    case DesktopExecError::noProgram:
        return QStringLiteral("The Exec line names no program.");
    case DesktopExecError::unterminatedQuote:
        return QStringLiteral("The Exec line has an unterminated quote.");
    case DesktopExecError::unknownFieldCode:
        return QStringLiteral("The Exec line has an unknown field code.");
    case DesktopExecError::linkInsideQuotes:
        return QStringLiteral("The Exec line places a file or link inside quotes.");
    case DesktopExecError::linkInShellScript:
        return QStringLiteral("The Exec line places a file or link inside a shell command.");
    }
    return {};
}

Result<QStringList, DesktopExecError>
DesktopExec::expand(const QString &exec, const QList<QUrl> &links, const Context &context)
{
    const auto words = splitWords(exec);
    if (!words)
        return Failure(words.error());
    Expander expander(links, context);
    const qsizetype script = shellScriptIndex(*words);
    QStringList arguments;
    for (qsizetype i = 0; i < words->size(); ++i) {
        // The count covers all words so far, so only the difference shows whether this word used a
        // link.
        const int linkUsesBefore = expander.linkUses();
        const auto expanded = expander.expand(words->at(i));
        if (!expanded)
            return Failure(expanded.error());
        // Only the script word is barred: in sh -c 'cat "$1"' x %f the link is a later argument
        // and is accepted.
        if (i == script && expander.linkUses() != linkUsesBefore)
            return Failure(DesktopExecError::linkInShellScript);
        arguments.append(*expanded);
        // The program is named by the entry, never by a link.
        if (i == 0 && (arguments.isEmpty() || arguments.first().isEmpty() || expander.usedLinks()))
            return Failure(DesktopExecError::noProgram);
    }
    // Catches an exec that is empty or all blanks, for which the loop never ran.
    if (arguments.isEmpty())
        return Failure(DesktopExecError::noProgram);
    // Appended links are URLs, even for local files, since no code asked for paths.
    if (!expander.usedLinks()) {
        for (const QUrl &link : links)
            arguments.append(linkArgument(link, false));
    }
    return arguments;
}

Result<QStringList, DesktopExecError> DesktopExec::expand(const DesktopEntry &entry,
                                                          const QList<QUrl> &links)
{
    // The name is the one for the user's messages locale, and the entry's own path serves %k.
    const Context context {entry.string(QStringLiteral("Icon")), entry.name(), entry.filePath()};
    return expand(entry.exec(), links, context);
}

} // namespace quenrow
