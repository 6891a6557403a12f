/*
 * Builds the About panel's two version lines from optional texts, with a strict integer parser
 * deciding whether the build text counts as a number and so can earn the beta mark.
 */
#include "app/AboutPanelText.h"

#include "BuildInfo.h"

namespace quenrow {

namespace {

// A decimal integer with an optional sign and nothing around it.
std::optional<qint64> parseInteger(const QString &text)
{
    QStringView digits = text;
    if (digits.startsWith(u'+') || digits.startsWith(u'-'))
        digits = digits.mid(1);
    // A lone sign is no number.
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // Parses the text with its sign; a value beyond 64 bits fails here.
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace

AboutPanelText AboutPanelText::make(const std::optional<QString> &shortVersion,
                                    const std::optional<QString> &build)
{
    AboutPanelText text;
    text.applicationVersion = shortVersion.value_or(QStringLiteral("?"));
    const QString buildText = build.value_or(QStringLiteral("?"));
    // The mark shows the parsed number: build "+010" reads "beta 10" here but stays "build +010"
    // below, while "9" or "10a" adds no mark.
    if (const auto number = parseInteger(buildText); number && *number >= 10)
        text.applicationVersion += QStringLiteral(" beta ") + QString::number(*number);
    text.version = QStringLiteral("build ") + buildText;
    return text;
}

AboutPanelText AboutPanelText::current()
{
    return make(QString::fromLatin1(BuildInfo::version), QString::fromLatin1(BuildInfo::build));
}

} // namespace quenrow
