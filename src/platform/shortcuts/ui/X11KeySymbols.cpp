/*
 * Translates a Qt key to the X keysym that a grab is looked up by. A table of named keys is
 * searched first, then come the function keys and the character ranges, and what is left has no
 * keysym.
 */
#include "platform/shortcuts/ui/X11KeySymbols.h"

#include <QChar>

#include <array>
#include <utility>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace quenrow {

namespace {

// Qt's codes for these keys lie above the Unicode range, so the character rules in keysym() would
// not match them.
constexpr std::array<std::pair<Qt::Key, quint32>, 21> namedKeys {{
    {Qt::Key_Escape, XKB_KEY_Escape},
    {Qt::Key_Tab, XKB_KEY_Tab},
    {Qt::Key_Backtab, XKB_KEY_ISO_Left_Tab},
    {Qt::Key_Backspace, XKB_KEY_BackSpace},
    {Qt::Key_Return, XKB_KEY_Return},
    {Qt::Key_Enter, XKB_KEY_KP_Enter},
    {Qt::Key_Insert, XKB_KEY_Insert},
    {Qt::Key_Delete, XKB_KEY_Delete},
    {Qt::Key_Pause, XKB_KEY_Pause},
    {Qt::Key_Print, XKB_KEY_Print},
    {Qt::Key_SysReq, XKB_KEY_Sys_Req},
    {Qt::Key_Home, XKB_KEY_Home},
    {Qt::Key_End, XKB_KEY_End},
    {Qt::Key_Left, XKB_KEY_Left},
    {Qt::Key_Up, XKB_KEY_Up},
    {Qt::Key_Right, XKB_KEY_Right},
    {Qt::Key_Down, XKB_KEY_Down},
    {Qt::Key_PageUp, XKB_KEY_Prior},
    {Qt::Key_PageDown, XKB_KEY_Next},
    {Qt::Key_Menu, XKB_KEY_Menu},
    {Qt::Key_Help, XKB_KEY_Help},
}};

} // namespace

std::optional<quint32> X11KeySymbols::keysym(Qt::Key key)
{
    for (const auto &[namedKey, symbol] : namedKeys) {
        if (namedKey == key)
            return symbol;
    }
    // Both sides number the function keys in a row: F5 is XKB_KEY_F1 + 4.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XKB_KEY_F1 + quint32(key - Qt::Key_F1);
    // Latin-1 keysyms are their code points, letters in lower case as the
    // keyboard map lists them first.
    if (key >= 0x20 && key <= 0xff)
        return QChar(key).toLower().unicode();
    // Other characters: the Unicode keysym range.
    if (key > 0xff && key < 0x110000)
        return 0x01000000 | quint32(key);
    // Reached by modifiers and unknown keys. Before this, A (0x41) has given 0x61 and the euro
    // sign (0x20ac) has given 0x010020ac.
    return std::nullopt;
}

} // namespace quenrow
