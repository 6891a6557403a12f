#pragma once

#include <QString>

namespace quenrow {

// The desktop's clipboard (the one Ctrl+V pastes from), for core code that is
// handed a writer instead of reaching for Qt Gui itself.
class Clipboard
{
public:
    // Replaces whatever the clipboard held with plain text.
    static void writeText(const QString &text);
    // Plain text marked for clipboard managers to keep out of their history
    // ("x-kde-passwordManagerHint" = "secret").
    static void writeSecret(const QString &secret);

    Clipboard() = delete;
};

} // namespace quenrow
