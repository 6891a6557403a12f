/*
 * Reports menus opening and closing, sleep and outside calls to sessionInterrupted() to the scroll
 * controller. Local menus arrive through an event filter on the application, others through the
 * signals given to followMenu, and both paths meet in menuChanged, which keys each menu by its
 * address. The controller is looked up for each report, and without one the report is dropped
 * while m_openMenus is still kept up to date.
 */
#include "assistant/ui/ScrollInterruptionObserver.h"

#include "assistant/ResponseAssistantScrollController.h"
#include "platform/power/SleepMonitor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMenu>

namespace quenrow {

ScrollInterruptionObserver::ScrollInterruptionObserver(ControllerLookup controller, QObject *parent)
    : QObject(parent)
    , m_controller(std::move(controller))
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

ScrollInterruptionObserver::~ScrollInterruptionObserver()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

void ScrollInterruptionObserver::followMenu(QMenu *menu)
{
    followMenu(menu, &QMenu::aboutToShow, &QMenu::aboutToHide);
}

void ScrollInterruptionObserver::followSleep(SleepMonitor &monitor)
{
    connect(&monitor, &SleepMonitor::willSleep, this,
            &ScrollInterruptionObserver::sessionInterrupted);
}

void ScrollInterruptionObserver::sessionInterrupted()
{
    if (ResponseAssistantScrollController *controller = m_controller())
        controller->sessionInterrupted();
}

bool ScrollInterruptionObserver::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Show || type == QEvent::Hide) {
        if (auto *menu = qobject_cast<QMenu *>(watched))
            menuChanged(menu, type == QEvent::Show);
    }
    // The base filter returns false, so the event still reaches the menu.
    return QObject::eventFilter(watched, event);
}

void ScrollInterruptionObserver::menuChanged(QObject *menu, bool opened)
{
    const auto id = quintptr(menu);
    if (!opened) {
        // The connection goes with the entry, or destroying a closed menu would report a second
        // end.
        if (const auto found = m_openMenus.constFind(id); found != m_openMenus.cend()) {
            disconnect(*found);
            m_openMenus.erase(found);
        }
    } else if (!m_openMenus.contains(id)) {
        // Opening can be reported twice for one menu, by aboutToShow and by the Show event; the
        // entry keeps the second from connecting again.
        m_openMenus.insert(id, connect(menu, &QObject::destroyed, this, [this, id] {
                               m_openMenus.remove(id);
                               if (ResponseAssistantScrollController *controller = m_controller())
                                   controller->menuTrackingChanged(id, false);
                           }));
    }
    if (ResponseAssistantScrollController *controller = m_controller())
        controller->menuTrackingChanged(id, opened);
}

} // namespace quenrow
