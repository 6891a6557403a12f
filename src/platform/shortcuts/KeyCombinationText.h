#pragma once

#include <QKeyCombination>
#include <QString>

#include <optional>

namespace quenrow {

// Key combinations as text, written the way Qt writes a QKeySequence of one key
// in its portable form ("Ctrl+Alt+Shift+W", "F17", "Ctrl+Alt+Shift+Left"), so the
// stored form also reads back through QKeySequence. Core code has no Qt Gui, hence
// this small table of its own.
class KeyCombinationText
{
public:
    // The text of `combination`; none for a key that has no name here (media
    // keys and the like), which cannot serve as a global shortcut.
    static std::optional<QString> format(QKeyCombination combination);
    // None for text that is not one combination of a known key.
    static std::optional<QKeyCombination> parse(const QString &text);

    // Whether `key` is one of Qt's modifier keys (Shift, Ctrl, ...), which never
    // make a combination on their own.
    static bool isModifierKey(Qt::Key key);
    static bool isFunctionKey(Qt::Key key);
};

} // namespace quenrow
