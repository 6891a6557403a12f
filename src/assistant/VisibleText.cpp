#include "assistant/VisibleText.h"

#include <algorithm>

namespace quenrow {

namespace {

bool isBlank(QChar c)
{
    const char16_t code = c.unicode();
    if ((code >= 0x09 && code <= 0x0d) || code == 0x85)
        return true;
    // Every space separator lies in the basic plane, so one code unit decides.
    return c.category() == QChar::Separator_Space;
}

} // namespace

bool hasVisibleContent(QStringView text)
{
    return !std::all_of(text.begin(), text.end(), isBlank);
}

QString trimmedVisible(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

} // namespace quenrow
