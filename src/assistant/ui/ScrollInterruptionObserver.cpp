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
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { menuChanged(menu, true); });
    connect(menu, &QMenu::aboutToHide, this, [this, menu] { menuChanged(menu, false); });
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
    return QObject::eventFilter(watched, event);
}

void ScrollInterruptionObserver::menuChanged(QMenu *menu, bool opened)
{
    ResponseAssistantScrollController *controller = m_controller();
    if (!controller)
        return;
    const auto id = quintptr(menu);
    controller->menuTrackingChanged(id, opened);
    if (!opened)
        return;
    // A menu destroyed while open never hides: its end comes with its destruction.
    // Each opening gets its own connection, dropped when the menu closes.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(menu, &QObject::destroyed, this, [this, id] {
        if (ResponseAssistantScrollController *current = m_controller())
            current->menuTrackingChanged(id, false);
    });
    auto closed = std::make_shared<QMetaObject::Connection>();
    *closed = connect(menu, &QMenu::aboutToHide, this, [connection, closed] {
        QObject::disconnect(*connection);
        QObject::disconnect(*closed);
    });
}

} // namespace quenrow
