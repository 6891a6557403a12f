#pragma once

#include <QFlags>

namespace quenrow {

// A key press in the answer panel as its key routing sees it, free of the
// toolkit's event types: the key, the modifiers that count, and where the
// keyboard focus stands.
struct ResponseAssistantKeyPress
{
    enum class Key { escape, returnKey, enter, up, down, other };
    // Ctrl is the primary shortcut modifier; Meta is the key labelled Super or Windows.
    enum class Modifier { shift = 0x1, ctrl = 0x2, alt = 0x4, meta = 0x8 };
    Q_DECLARE_FLAGS(Modifiers, Modifier)

    Key key = Key::other;
    Modifiers modifiers;
    // An input method is composing text in the focused field.
    bool composing = false;
    // The keyboard focus is in the steering field.
    bool inSteeringField = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(ResponseAssistantKeyPress::Modifiers)

} // namespace quenrow
