/*
 * Turns a stop reason into a fixed name, or, for the kind that carries free text, into that text
 * escaped by quoted() and wrapped in other(…). For example, the text a"b becomes other("a\"b").
 */
#include "assistant/StopReasonName.h"

#include <QList>

namespace quenrow {

namespace {

QString quoted(const QString &text)
{
    QString result;
    result.reserve(text.size() + 2);
    result += u'"';
    // Walks code points rather than UTF-16 units, so a character stored as a surrogate pair is
    // classified and copied whole.
    for (const uint value : text.toUcs4()) {
        const char32_t scalar = value;
        switch (scalar) {
        case U'"':
            result += QStringLiteral("\\\"");
            continue;
        // The backslash is escaped too; otherwise a backslash followed by n in the text would look
        // the same as an escaped line break.
        case U'\\':
            result += QStringLiteral("\\\\");
            continue;
        case U'\t':
            result += QStringLiteral("\\t");
            continue;
        case U'\n':
            result += QStringLiteral("\\n");
            continue;
        case U'\r':
            result += QStringLiteral("\\r");
            continue;
        default:
            break;
        }
        if (QChar::category(scalar) == QChar::Other_Control)
            result += QStringLiteral("\\u{%1}").arg(value, 0, 16);
        else
            result += QString::fromUcs4(&scalar, 1);
    }
    result += u'"';
    return result;
}

} // namespace

QString stopReasonName(const AnthropicStopReason &reason)
{
    using Kind = AnthropicStopReason::Kind;
    switch (reason.kind) {
    case Kind::endTurn:
        return QStringLiteral("endTurn");
    case Kind::maxTokens:
        return QStringLiteral("maxTokens");
    case Kind::refusal:
        return QStringLiteral("refusal");
    case Kind::toolUse:
        return QStringLiteral("toolUse");
    case Kind::stopSequence:
        return QStringLiteral("stopSequence");
    case Kind::pauseTurn:
        return QStringLiteral("pauseTurn");
    case Kind::other:
        break;
    }
    return QStringLiteral("other(") + quoted(reason.otherText) + u')';
}

} // namespace quenrow
