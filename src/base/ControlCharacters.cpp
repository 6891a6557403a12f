/*
 * Replaces control characters with visible hex escapes, both on request and, once installed, in
 * front of the Qt message handler that was there before.
 */
#include "base/ControlCharacters.h"

#include <QtGlobal>

#include <algorithm>

namespace quenrow {

namespace {

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

QtMessageHandler previousHandler = nullptr;

void escapingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    previousHandler(type, context, ControlCharacters::escaped(message));
}

} // namespace

QString ControlCharacters::escaped(QStringView text)
{
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return isControl(c.unicode()); }))
        return text.toString();
    QString result;
    result.reserve(text.size() + 8);
    for (const QChar c : text) {
        // A line feed, 0x0a, becomes the four characters \x0a.
        if (isControl(c.unicode()))
            result += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

void ControlCharacters::escapeLogMessages()
{
    // A second call would otherwise store escapingHandler as its own predecessor, and each message
    // would recurse without end.
    if (previousHandler)
        return;
    // Qt hands back its default handler when none was installed.
    previousHandler = qInstallMessageHandler(escapingHandler);
}

} // namespace quenrow
