#pragma once

#include <QStringView>

namespace quenrow {

// Orders texts by Unicode scalar value, first difference deciding. QString's own
// operator< compares UTF-16 units, which puts characters beyond the basic plane
// before U+E000...U+FFFF.
inline int compareCodePoints(QStringView a, QStringView b)
{
    // Moving surrogates above the rest of the basic plane turns unit order into
    // code point order for well-formed UTF-16.
    const auto rank = [](char16_t unit) -> int {
        if (unit >= 0xE000)
            return unit - 0x800;
        if (unit >= 0xD800)
            return unit + 0x2000;
        return unit;
    };
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y)
            return rank(x) < rank(y) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

inline bool codePointLess(QStringView a, QStringView b)
{
    return compareCodePoints(a, b) < 0;
}

} // namespace quenrow
