/*
 * Prepares text for the tray item: a title with a leading space, a tooltip with one line per
 * entry, and UTF-16 without unpaired surrogates.
 */
#include "platform/tray/StatusMenuTitle.h"

namespace quenrow {

QString StatusMenuTitle::singleLine(const QString &text)
{
    QString line = text;
    // Done before the loop, which would make two spaces of the pair: "a\r\nb" becomes "a b".
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar &c : line) {
        switch (c.unicode()) {
        case u'\t':
        case u'\n':
        case u'\v':
        case u'\f':
        case u'\r':
        case 0x0085: // next line
        case 0x2028: // line separator
        case 0x2029: // paragraph separator
            c = u' ';
            break;
        default:
            break;
        }
    }
    return line;
}

QString StatusMenuTitle::wellFormed(const QString &text)
{
    QString result = text;
    for (qsizetype i = 0; i < result.size(); ++i) {
        const QChar c = result.at(i);
        // A valid pair is stepped over whole, so its low half is not taken for an unpaired one
        // below.
        if (c.isHighSurrogate() && i + 1 < result.size() && result.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            result[i] = QChar::ReplacementCharacter;
    }
    return result;
}

QString StatusMenuTitle::text(const QString &displayString, bool showMenuBarText)
{
    if (!showMenuBarText || displayString.isEmpty())
        return {};
    return u' ' + displayString;
}

QString StatusMenuTitle::toolTip(const QString &title, const QStringList &lines)
{
    // Removes just the one space that text() adds: " 5 min" gives "5 min".
    QString first = singleLine(title.startsWith(u' ') ? title.mid(1) : title);
    if (first.isEmpty())
        first = QStringLiteral("Quenrow");
    QStringList all {first};
    for (const QString &line : lines)
        all.append(singleLine(line));
    return all.join(u'\n');
}

} // namespace quenrow
