/*
 * Checks that NotificationHub turns a posted name into the signal of that name, and on which
 * thread it is emitted. A post from the main thread is delivered within the call, while one from a
 * worker waits for the main thread's event loop. The shared hub has to be a single object living
 * on the application's thread.
 */
#include "platform/notifications/NotificationHub.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace quenrow;

class TestNotificationHub : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachNameHasItsOwnSignal()
    {
        NotificationHub hub;
        QSignalSpy beta(&hub, &NotificationHub::quenrowBetaChannelChanged);
        QSignalSpy assistant(&hub, &NotificationHub::quenrowResponseAssistantChanged);
        QSignalSpy preview(&hub, &NotificationHub::quenrowRequestStylePreview);
        hub.post(NotificationHub::Name::quenrowBetaChannelChanged);
        QCOMPARE(beta.count(), 1); // delivered before post() returns on the main thread
        QCOMPARE(assistant.count(), 0);
        hub.post(NotificationHub::Name::quenrowResponseAssistantChanged);
        hub.post(NotificationHub::Name::quenrowResponseAssistantChanged);
        QCOMPARE(assistant.count(), 2);
        hub.post(NotificationHub::Name::quenrowRequestStylePreview);
        QCOMPARE(preview.count(), 1);
        QCOMPARE(beta.count(), 1);
    }

    void postsFromOtherThreadsArriveOnTheMainThread()
    {
        NotificationHub hub;
        QThread *deliveredOn = nullptr;
        // A direct connection runs the lambda in whichever thread emits, so it records where
        // delivery happens; a queued one would hide an emission from the worker.
        connect(
            &hub, &NotificationHub::quenrowBetaChannelChanged, &hub,
            [&] { deliveredOn = QThread::currentThread(); }, Qt::DirectConnection);
        std::unique_ptr<QThread> worker(QThread::create(
            [&hub] { hub.post(NotificationHub::Name::quenrowBetaChannelChanged); }));
        worker->start();
        // wait() runs no event loop on this thread, so the post stays pending and the pointer null
        // until processEvents().
        worker->wait();
        QCOMPARE(deliveredOn, nullptr);
        QCoreApplication::processEvents();
        QCOMPARE(deliveredOn, QThread::currentThread());
    }

    void sharedHubIsOneObjectOnTheMainThread()
    {
        QCOMPARE(&NotificationHub::shared(), &NotificationHub::shared());
        QCOMPARE(NotificationHub::shared().thread(), QCoreApplication::instance()->thread());
    }
};

QTEST_GUILESS_MAIN(TestNotificationHub)
#include "tst_NotificationHub.moc"
