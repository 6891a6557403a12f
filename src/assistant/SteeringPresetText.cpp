/*
 * Compares texts by their NFC forms, while the checks for blank ends and length look at the text
 * as given.
 */
#include "assistant/SteeringPresetText.h"

#include "assistant/CodePointOrder.h"

namespace quenrow::SteeringPresetText {

namespace {

QString composed(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

} // namespace

bool equal(const QString &a, const QString &b)
{
    return a == b || composed(a) == composed(b);
}

bool less(const QString &a, const QString &b)
{
    return codePointLess(composed(a), composed(b));
}

bool isValid(const QString &text)
{
    // trimmed() removes characters from the ends only, so an unchanged size means there was
    // nothing to trim.
    return !text.isEmpty() && text.trimmed().size() == text.size()
        && text.toUtf8().size() <= maximumUtf8Bytes;
}

} // namespace quenrow::SteeringPresetText
