/*
 * Delivers payload-free notifications as Qt signals on the thread the hub lives on. Any thread may
 * call post: from the hub's own thread the signal is emitted before post returns, from another it
 * waits in the hub thread's event queue until that loop runs it.
 */
#include "platform/notifications/NotificationHub.h"

#include <QCoreApplication>
#include <QThread>

namespace quenrow {

NotificationHub::NotificationHub(QObject *parent)
    : QObject(parent)
{ }

NotificationHub &NotificationHub::shared()
{
    static NotificationHub *const instance = [] {
        auto *hub = new NotificationHub;
        // Needed when the first call comes from a worker thread. Without an application object the
        // hub stays on the calling thread.
        if (const auto *app = QCoreApplication::instance())
            hub->moveToThread(app->thread());
        return hub;
    }();
    return *instance;
}

void NotificationHub::post(Name name)
{
    if (QThread::currentThread() == thread()) {
        deliver(name);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, name] { deliver(name); }, Qt::QueuedConnection);
}

void NotificationHub::deliver(Name name)
{
    switch (name) {
    case Name::quenrowBetaChannelChanged:
        Q_EMIT quenrowBetaChannelChanged();
        return;
    case Name::quenrowResponseAssistantChanged:
        Q_EMIT quenrowResponseAssistantChanged();
        return;
    case Name::quenrowRequestStylePreview:
        Q_EMIT quenrowRequestStylePreview();
        return;
    case Name::responseAssistantWindowResetPosition:
        Q_EMIT responseAssistantWindowResetPosition();
        return;
    }
}

} // namespace quenrow
