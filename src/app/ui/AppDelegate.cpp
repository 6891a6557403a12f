#include "app/ui/AppDelegate.h"

#include "app/LaunchMetrics.h"
#include "base/Console.h"
#include "menubar/ui/StatusBarController.h"

namespace quenrow {

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent)
{ }

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    m_statusBar = std::make_unique<StatusBarController>();
    Console::write(LaunchMetrics::coldLaunchLine(LaunchMetrics::elapsedMilliseconds()));
}

} // namespace quenrow
