#include "capture/MicrophoneEngine.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace quenrow;

// The processing lane hands buffers to the sinks while the main thread adds and
// removes them (a speaker tracker coming and going): the set of sinks is shared
// across threads. Run under ThreadSanitizer, a missing lock is reported; under
// AddressSanitizer, the hash it guards breaks.
class TestMicSinkFanOut : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sinksComeAndGoWhileBuffersFlow()
    {
        constexpr int buffers = 4000;
        constexpr int churns = 2000;
        PcmBuffer buffer = PcmBuffer::silence(PcmFormat::canonical(), 480);
        buffer.samples[7] = 16384;

        std::atomic<int> steadyCalls = 0;
        const QUuid steady = MicrophoneEngine::addMicSink(
            [&steadyCalls](const PcmBuffer &) { steadyCalls.fetch_add(1); });
        std::atomic<int> churnedCalls = 0;
        std::atomic<bool> flowing = true;

        std::thread lane([&] {
            for (int i = 0; i < buffers; ++i)
                MicrophoneEngine::fanOut(buffer);
            flowing = false;
        });
        std::vector<std::thread> owners;
        for (int owner = 0; owner < 2; ++owner) {
            owners.emplace_back([&] {
                for (int i = 0; i < churns || flowing; ++i) {
                    const QUuid token = MicrophoneEngine::addMicSink(
                        [&churnedCalls](const PcmBuffer &) { churnedCalls.fetch_add(1); });
                    MicrophoneEngine::removeMicSink(token);
                }
            });
        }
        lane.join();
        for (std::thread &owner : owners)
            owner.join();

        MicrophoneEngine::removeMicSink(steady);
        // Every buffer reached the sink that stayed, once.
        QCOMPARE(steadyCalls.load(), buffers);
        QCOMPARE(MicrophoneEngine::consumeMicPeak(), 16384.0f / 32767.0f);
        QCOMPARE(MicrophoneEngine::consumeMicPeak(), 0.0f);
        // Nothing is left behind: a buffer now reaches no sink.
        const int churnedBefore = churnedCalls.load();
        MicrophoneEngine::fanOut(buffer);
        QCOMPARE(churnedCalls.load(), churnedBefore);
        QCOMPARE(steadyCalls.load(), buffers);
    }
};

QTEST_GUILESS_MAIN(TestMicSinkFanOut)
#include "tst_MicSinkFanOut.moc"
