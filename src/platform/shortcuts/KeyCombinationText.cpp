/*
 * Converts key combinations to text such as "Ctrl+Shift+A" and back. format() and parse() share
 * the namedKeys and modifierNames tables, so a name added there works both ways. Both give nullopt
 * for a key they cannot name or recognise. Writing uses a fixed modifier order, while reading
 * takes modifiers in any order and ignores case.
 */
#include "platform/shortcuts/KeyCombinationText.h"

#include <QStringList>

#include <array>
#include <utility>

namespace quenrow {

namespace {

// Qt's portable names of the keys that do not stand for a printable character.
constexpr std::array<std::pair<Qt::Key, const char *>, 22> namedKeys {{
    {Qt::Key_Space, "Space"},
    {Qt::Key_Escape, "Esc"},
    {Qt::Key_Tab, "Tab"},
    {Qt::Key_Backtab, "Backtab"},
    {Qt::Key_Backspace, "Backspace"},
    {Qt::Key_Return, "Return"},
    {Qt::Key_Enter, "Enter"},
    {Qt::Key_Insert, "Ins"},
    {Qt::Key_Delete, "Del"},
    {Qt::Key_Pause, "Pause"},
    {Qt::Key_Print, "Print"},
    {Qt::Key_SysReq, "SysReq"},
    {Qt::Key_Home, "Home"},
    {Qt::Key_End, "End"},
    {Qt::Key_Left, "Left"},
    {Qt::Key_Up, "Up"},
    {Qt::Key_Right, "Right"},
    {Qt::Key_Down, "Down"},
    {Qt::Key_PageUp, "PgUp"},
    {Qt::Key_PageDown, "PgDown"},
    {Qt::Key_Menu, "Menu"},
    {Qt::Key_Help, "Help"},
}};

// In the order Qt writes them.
constexpr std::array<std::pair<Qt::KeyboardModifier, const char *>, 4> modifierNames {{
    {Qt::MetaModifier, "Meta"},
    {Qt::ControlModifier, "Ctrl"},
    {Qt::AltModifier, "Alt"},
    {Qt::ShiftModifier, "Shift"},
}};

// Printable keys are named by their character; Qt's key codes for Latin-1 letters
// are the upper-case code points.
bool isCharacterKey(int key)
{
    // Leaves out the soft hyphen (0xad), the multiplication and division signs (0xd7, 0xf7) and
    // sharp s (0xdf). Space, at 0x20, falls outside as well and gets its name from the table.
    return (key > 0x20 && key < 0x7f)
        || (key >= 0xa1 && key <= 0xff && key != 0xad && key != 0xd7 && key != 0xf7 && key != 0xdf);
}

std::optional<QString> keyName(Qt::Key key)
{
    for (const auto &[namedKey, name] : namedKeys) {
        if (namedKey == key)
            return QString::fromLatin1(name);
    }
    // The function keys have consecutive codes, so F5 lies 4 above F1 and gives 4 + 1 = 5.
    if (KeyCombinationText::isFunctionKey(key))
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    if (isCharacterKey(key))
        return QString(QChar(key));
    return std::nullopt;
}

std::optional<Qt::Key> keyNamed(const QString &name)
{
    for (const auto &[key, keyText] : namedKeys) {
        if (name.compare(QLatin1String(keyText), Qt::CaseInsensitive) == 0)
            return key;
    }
    // A lone "F" is the letter and passes on to the character test. "F12" gives Key_F1 + 11, while
    // "F36" and "Foo" are refused. The limit of 35 has to match isFunctionKey().
    if (name.size() > 1 && (name.startsWith(u'F') || name.startsWith(u'f'))) {
        bool isNumber = false;
        const int number = name.mid(1).toInt(&isNumber);
        if (isNumber && number >= 1 && number <= 35)
            return Qt::Key(Qt::Key_F1 + number - 1);
        return std::nullopt;
    }
    if (name.size() != 1)
        return std::nullopt;
    // Both "a" and "A" give 0x41 here.
    const int key = name.at(0).toUpper().unicode();
    if (!isCharacterKey(key))
        return std::nullopt;
    return Qt::Key(key);
}

} // namespace

bool KeyCombinationText::isModifierKey(Qt::Key key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

bool KeyCombinationText::isFunctionKey(Qt::Key key)
{
    return key >= Qt::Key_F1 && key <= Qt::Key_F35;
}

std::optional<QString> KeyCombinationText::format(QKeyCombination combination)
{
    // A modifier key on its own, such as Key_Control, has no name here and makes the whole call
    // fail.
    const std::optional<QString> name = keyName(combination.key());
    if (!name)
        return std::nullopt;
    QString text;
    // Modifier flags outside the table, such as the keypad one, are left out of the text without
    // failing.
    for (const auto &[modifier, modifierText] : modifierNames) {
        if (combination.keyboardModifiers().testFlag(modifier))
            text += QLatin1String(modifierText) + u'+';
    }
    return text + *name;
}

std::optional<QKeyCombination> KeyCombinationText::parse(const QString &text)
{
    // The key is whatever follows the last separator, except in "+" and "Ctrl++",
    // which name the plus key.
    const bool plusKey = text == u"+" || text.endsWith(QStringLiteral("++"));
    // In "Ctrl+Shift+A" the last separator is at 10, so the key starts at 11 and the modifiers are
    // the first 10 characters. In "Ctrl++" the key starts at 5 and the modifiers are "Ctrl".
    // Without a separator lastIndexOf() gives -1, so the key starts at 0 and qMax keeps the
    // modifier part empty.
    const qsizetype keyStart = plusKey ? text.size() - 1 : text.lastIndexOf(u'+') + 1;
    const std::optional<Qt::Key> key = keyNamed(text.mid(keyStart));
    if (!key)
        return std::nullopt;
    Qt::KeyboardModifiers modifiers;
    const QString modifierPart = text.left(qMax<qsizetype>(0, keyStart - 1));
    if (!modifierPart.isEmpty()) {
        for (const QString &part : modifierPart.split(u'+')) {
            bool known = false;
            for (const auto &[modifier, name] : modifierNames) {
                if (part.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
                    modifiers |= modifier;
                    known = true;
                }
            }
            // An empty part counts as unknown too, so "Ctrl++A" is refused.
            if (!known)
                return std::nullopt;
        }
    }
    return QKeyCombination(modifiers, *key);
}

} // namespace quenrow
