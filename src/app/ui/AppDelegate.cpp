#include "app/ui/AppDelegate.h"

#include "app/LaunchMetrics.h"
#include "app/NotificationHub.h"
#include "app/UpdaterController.h"
#include "app/ui/UpdateNotifier.h"
#include "base/Console.h"
#include "menubar/ui/StatusBarController.h"
#include "platform/defaults/UserDefaults.h"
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
}

} // namespace quenrow
