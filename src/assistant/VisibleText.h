#pragma once

#include <QString>
#include <QStringView>

namespace quenrow {

// The assistant's one test of whether a text shows anything. The blanks it
// trims are Unicode space separators (Zs), tab, line feed, vertical tab, form
// feed, carriage return and next line (U+0085). QString::trimmed() also drops
// the line and paragraph separators U+2028 and U+2029, which count as visible here.

bool hasVisibleContent(QStringView text);
// The text without those blanks at either end.
QString trimmedVisible(QStringView text);

} // namespace quenrow
