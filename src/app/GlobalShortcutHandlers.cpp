/*
 * Binds global shortcuts to std::function slots on this object. registerOn() hands the registry
 * small handlers that look at their slot at the moment the key event arrives and pass it to
 * perform(), which calls it or logs that nothing is there yet. Slots can therefore be filled or
 * replaced after registration without registering again.
 */
#include "app/GlobalShortcutHandlers.h"

#include "app/Shortcuts.h"
#include "base/Logging.h"
#include "platform/shortcuts/ShortcutRegistry.h"

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcShortcutHandlers, "GlobalShortcuts")

namespace {

const char *const alertPresenter = "alert presenter";
const char *const settingsWindow = "settings window";
const char *const responseAssistant = "response assistant";

// Calls the slot with the arguments fixed at registration; an empty slot is logged rather than
// called, since calling an empty std::function throws.
template<typename Slot, typename... Args>
void perform(const Slot &slot, const QString &name, const char *service, Args... args)
{
    if (slot) {
        slot(args...);
        return;
    }
    qCInfo(lcShortcutHandlers).noquote()
        << QStringLiteral("Global shortcut %1: no %2 to act on yet")
               .arg(name, QLatin1String(service));
}

} // namespace

GlobalShortcutHandlers::GlobalShortcutHandlers(QObject *parent)
    : QObject(parent)
{ }

void GlobalShortcutHandlers::registerOn(ShortcutRegistry &registry)
{
    // Handlers read the slots when they run, so slots plugged in later count.
    const auto onDown = [&](const QString &name, const auto &slot, const char *service,
                            auto... args) {
        // slot is held by reference to the member, which is what makes later assignments visible;
        // name, service and args are copied because they must last beyond this call. Passing this
        // as context ties the handler to the object that owns the slot.
        registry.onKeyDown(
            name, this, [&slot, name, service, args...] { perform(slot, name, service, args...); });
    };
    const auto onUp = [&](const QString &name, const auto &slot, const char *service,
                          auto... args) {
        registry.onKeyUp(
            name, this, [&slot, name, service, args...] { perform(slot, name, service, args...); });
    };

    onDown(Shortcuts::triggerTestAlert, presentTestAlert, alertPresenter);
    onDown(Shortcuts::openSettings, showSettings, settingsWindow);
    onDown(Shortcuts::dismissAlert, dismissAlert, alertPresenter);
    // One slot serves three shortcuts, told apart by the action number 1, 2 or 3.
    onDown(Shortcuts::responseAssistantTrigger, triggerResponseAssistant, responseAssistant, 1);
    onDown(Shortcuts::responseAssistantSecondaryAction, triggerResponseAssistant, responseAssistant,
           2);
    onDown(Shortcuts::responseAssistantTertiaryAction, triggerResponseAssistant, responseAssistant,
           3);
    onDown(Shortcuts::responseAssistantSteering, toggleSteering, responseAssistant);
    onDown(Shortcuts::responseAssistantPreviousGeneration, showPreviousGeneration,
           responseAssistant);
    onDown(Shortcuts::responseAssistantNextGeneration, showNextGeneration, responseAssistant);
    onDown(Shortcuts::responseAssistantScrollUp, scrollResponseUp, responseAssistant);
    // Key-up ends the scroll that key-down began; the direction tells the shared slot which key
    // was released.
    onUp(Shortcuts::responseAssistantScrollUp, endResponseScroll, responseAssistant,
         ResponseAssistantScrollDirection::up);
    onDown(Shortcuts::responseAssistantScrollDown, scrollResponseDown, responseAssistant);
    onUp(Shortcuts::responseAssistantScrollDown, endResponseScroll, responseAssistant,
         ResponseAssistantScrollDirection::down);
    onDown(Shortcuts::responseAssistantCollapse, dismissResponseAssistant, responseAssistant);
    // Closes the alert like dismissAlert: no snooze is armed, so it does not return.
    onDown(Shortcuts::snoozeAlert5m, dismissAlert, alertPresenter);
}

} // namespace quenrow
