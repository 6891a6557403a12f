#include "app/ui/AppDelegate.h"

#include "app/GlobalShortcutHandlers.h"
#include "app/LaunchMetrics.h"
#include "app/NotificationHub.h"
#include "app/Shortcuts.h"
#include "app/UpdaterController.h"
#include "app/ui/UpdateNotifier.h"
#include "base/Console.h"
#include "menubar/ui/StatusBarController.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/shortcuts/ShortcutRegistry.h"
#include "platform/shortcuts/ui/ShortcutBackendSelector.h"
#include "platform/update/SoftwareUpdater.h"

namespace quenrow {

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent)
    , m_updater(std::make_unique<UpdaterController>(UserDefaults::standard(), Clock::system(),
                                                    NotificationHub::shared()))
{ }

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    m_statusBar = std::make_unique<StatusBarController>();
    m_statusBar->onCheckForUpdates = [this] { m_updater->checkForUpdates(); };
    Console::write(LaunchMetrics::coldLaunchLine(LaunchMetrics::elapsedMilliseconds()));
    m_updateNotifier =
        std::make_unique<UpdateNotifier>(*m_updater->controller(), m_statusBar->trayIcon());
    wireGlobalShortcuts();
}

ShortcutRegistry &AppDelegate::shortcutRegistry()
{
    if (!m_shortcutRegistry) {
        m_shortcutRegistry = std::make_unique<ShortcutRegistry>(UserDefaults::standard());
        Shortcuts::declare(*m_shortcutRegistry);
    }
    return *m_shortcutRegistry;
}

void AppDelegate::wireGlobalShortcuts()
{
    // The alert presenter, the settings window and the response assistant plug
    // their actions into the handlers as they are built.
    m_shortcutHandlers = std::make_unique<GlobalShortcutHandlers>();
    m_shortcutHandlers->registerOn(shortcutRegistry());
    ShortcutBackendSelector::install(shortcutRegistry());
}

} // namespace quenrow
