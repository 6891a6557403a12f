#pragma once

#include <QString>

namespace quenrow {

class ShortcutRegistry;

// The names of the app's global shortcuts. Each name is also the key under which
// the registry keeps the user's combination, so names never change.
class Shortcuts
{
public:
    static inline const QString triggerTestAlert = QStringLiteral("triggerTestAlert");
    static inline const QString openSettings = QStringLiteral("openSettings");
    static inline const QString dismissAlert = QStringLiteral("dismissAlert");
    static inline const QString snoozeAlert5m = QStringLiteral("snoozeAlert5m");
    static inline const QString responseAssistantTrigger =
        QStringLiteral("responseAssistantTrigger");
    static inline const QString responseAssistantSecondaryAction =
        QStringLiteral("responseAssistantSecondaryAction");
    static inline const QString responseAssistantTertiaryAction =
        QStringLiteral("responseAssistantTertiaryAction");
    static inline const QString responseAssistantCollapse =
        QStringLiteral("responseAssistantCollapse");
    static inline const QString responseAssistantSteering =
        QStringLiteral("responseAssistantSteering");
    static inline const QString responseAssistantPreviousGeneration =
        QStringLiteral("responseAssistantPreviousGeneration");
    static inline const QString responseAssistantNextGeneration =
        QStringLiteral("responseAssistantNextGeneration");
    static inline const QString responseAssistantScrollUp =
        QStringLiteral("responseAssistantScrollUp");
    static inline const QString responseAssistantScrollDown =
        QStringLiteral("responseAssistantScrollDown");

    // Declares the thirteen names with their defaults: the assistant's on
    // Ctrl+Alt+Shift (F17 alone for collapsing), the alert and settings ones
    // unassigned until the user records them.
    static void declare(ShortcutRegistry &registry);
};

} // namespace quenrow
