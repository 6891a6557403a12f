/*
 * Hands the registry the app's global shortcuts, each as a name constant from the header, a
 * readable label and an optional default combination. It keeps no state of its own, so a new
 * shortcut needs both a name in the header and a declaration here.
 */
#include "app/Shortcuts.h"

#include "platform/shortcuts/ShortcutRegistry.h"

namespace quenrow {

void Shortcuts::declare(ShortcutRegistry &registry)
{
    // Ctrl+Alt+Shift: Ctrl+Shift alone is taken by too many applications.
    const Qt::KeyboardModifiers mods = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
    const auto none = std::nullopt;
    registry.declare(triggerTestAlert, QStringLiteral("Trigger test alert"), none);
    registry.declare(openSettings, QStringLiteral("Open Settings"), none);
    registry.declare(dismissAlert, QStringLiteral("Dismiss active alert"), none);
    registry.declare(snoozeAlert5m, QStringLiteral("Snooze alert 5 minutes"), none);
    // The label may differ freely from the name, as "M1 Answer" does here: the user's combination
    // is kept under the name, so rewording a label loses nothing.
    registry.declare(responseAssistantTrigger, QStringLiteral("M1 Answer"),
                     QKeyCombination(mods, Qt::Key_W));
    registry.declare(responseAssistantSecondaryAction, QStringLiteral("M2 Coach"),
                     QKeyCombination(mods, Qt::Key_E));
    registry.declare(responseAssistantTertiaryAction, QStringLiteral("M3 Questions"),
                     QKeyCombination(mods, Qt::Key_R));
    registry.declare(responseAssistantCollapse, QStringLiteral("Collapse panel"),
                     QKeyCombination(Qt::Key_F17));
    registry.declare(responseAssistantSteering, QStringLiteral("Steer this meeting"),
                     QKeyCombination(mods, Qt::Key_T));
    // The arrow keys pair up, Left and Right for generations, Up and Down for scrolling. With W,
    // E, R and T they are taken under these modifiers, so another default needs a different key.
    registry.declare(responseAssistantPreviousGeneration, QStringLiteral("Previous generation"),
                     QKeyCombination(mods, Qt::Key_Left));
    registry.declare(responseAssistantNextGeneration, QStringLiteral("Next generation / Latest"),
                     QKeyCombination(mods, Qt::Key_Right));
    registry.declare(responseAssistantScrollUp, QStringLiteral("Scroll response up"),
                     QKeyCombination(mods, Qt::Key_Up));
    registry.declare(responseAssistantScrollDown, QStringLiteral("Scroll response down"),
                     QKeyCombination(mods, Qt::Key_Down));
}

} // namespace quenrow
