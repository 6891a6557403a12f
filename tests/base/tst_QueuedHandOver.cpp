#include "base/QueuedHandOver.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace quenrow;

// Run under ThreadSanitizer these fail with its report when a hand-over through
// Qt's queue is not told to the tool; everywhere they check the call itself.
class TestQueuedHandOver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void postedCallSeesWhatThePosterWrote();
    void callToAReceiverGoneMeanwhileIsDroppedUnrun();
    void argumentsAndResultsPassThrough();
};

void TestQueuedHandOver::postedCallSeesWhatThePosterWrote()
{
    // The main thread polls without sleeping, so a call mostly arrives without the
    // wake-up through Qt's event descriptor, whose read would order it by itself.
    for (int round = 0; round < 100; ++round) {
        int seen = -1;
        QThread *ranOn = nullptr;
        std::thread poster([&seen, &ranOn, round] {
            auto written = std::make_shared<std::vector<int>>(64, round);
            QMetaObject::invokeMethod(QCoreApplication::instance(),
                                      handedOver([&seen, &ranOn, written] {
                                          ranOn = QThread::currentThread();
                                          seen = written->back();
                                      }),
                                      Qt::QueuedConnection);
        });
        while (seen < 0)
            QCoreApplication::processEvents();
        poster.join();
        QCOMPARE(seen, round);
        QCOMPARE(ranOn, QCoreApplication::instance()->thread());
    }
}

void TestQueuedHandOver::callToAReceiverGoneMeanwhileIsDroppedUnrun()
{
    auto receiver = std::make_unique<QObject>();
    auto captured = std::make_shared<int>(7);
    const std::weak_ptr<int> watch = captured;
    bool ran = false;
    // Relaxed on purpose: the main thread learns of the post with no ordering the tool
    // could take for the hand-over.
    std::atomic<bool> posted {false};
    std::thread poster([&, target = receiver.get(), captured = std::move(captured)]() mutable {
        QMetaObject::invokeMethod(
            target, handedOver([&ran, captured = std::move(captured)] { ran = *captured == 7; }),
            Qt::QueuedConnection);
        posted.store(true, std::memory_order_relaxed);
    });
    while (!posted.load(std::memory_order_relaxed))
        std::this_thread::yield();
    // Destroys the pending call on this thread, with what it captured.
    receiver.reset();
    QVERIFY(watch.expired());
    QCoreApplication::processEvents();
    QVERIFY(!ran);
    poster.join();
}

void TestQueuedHandOver::argumentsAndResultsPassThrough()
{
    QCOMPARE(handedOver([](int value) { return value * 2; })(21), 42);

    // A signal's private tag is not passed on to a functor that takes only its value.
    QObject sender;
    QString named;
    connect(&sender, &QObject::objectNameChanged, &sender,
            handedOver([&named](const QString &name) { named = name; }), Qt::QueuedConnection);
    sender.setObjectName(QStringLiteral("mic"));
    QVERIFY(named.isEmpty());
    QTRY_COMPARE(named, QStringLiteral("mic"));
}

QTEST_GUILESS_MAIN(TestQueuedHandOver)
#include "tst_QueuedHandOver.moc"
