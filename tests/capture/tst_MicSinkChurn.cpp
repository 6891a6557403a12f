#include "CaptureTesting.h"
#include "FakeCapturePermissions.h"
#include "IsolatedHome.h"
#include "PulseAudioServer.h"
#include "VoiceFeed.h"
#include "capture/AudioCaptureService.h"
#include "capture/MicrophoneEngine.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace quenrow;
using namespace quenrow::test;

// Speaker trackers come and go on other threads while a real recording hands
// every microphone buffer to the sinks on its processing lane. Built with
// ThreadSanitizer, this is where a race between the sound server's loop, the
// lane and the sink registry shows.
class TestMicSinkChurn : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_home = std::make_unique<IsolatedHome>();
        // The default microphone "voice" carries what is played into "micfeed".
        m_server = std::make_unique<PulseAudioServer>(PulseAudioServer::systemAudioSetup());
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorText()));
        QVERIFY(m_sounds.isValid());
        const QString tone = m_sounds.filePath(QStringLiteral("tone.wav"));
        QVERIFY(PulseAudioServer::writeTone(tone, 60, 523, 0.5));
        m_feed = m_server->play(QStringLiteral("micfeed"), tone);
        QVERIFY(feedReachesVoice());
    }

    void cleanupTestCase()
    {
        if (m_feed) {
            m_feed->kill();
            m_feed->waitForFinished(5000);
        }
        m_server.reset();
        m_home.reset();
    }

    void sinksComeAndGoWhileTheMicrophoneRecords()
    {
        // A sink that stays for the whole recording hears the track itself.
        struct Heard
        {
            std::mutex mutex;
            std::vector<qint16> samples;
        };
        auto heard = std::make_shared<Heard>();
        const QUuid steady = MicrophoneEngine::addMicSink([heard](const PcmBuffer &buffer) {
            const std::lock_guard lock(heard->mutex);
            heard->samples.insert(heard->samples.end(), buffer.samples.begin(),
                                  buffer.samples.end());
        });
        const auto removeSteady =
            qScopeGuard([steady] { MicrophoneEngine::removeMicSink(steady); });
        MicrophoneEngine::consumeMicPeak();

        FakeCapturePermissions permissions;
        AudioCaptureService::Options options;
        options.permissions = &permissions;
        options.pinnedMicUID = [] { return std::optional<QString>(); };
        AudioCaptureService service(options);
        const auto failure = captureFailureOf(service.start(QUuid::createUuid(), false));
        QVERIFY2(!failure, qPrintable(failure ? failure->description() : QString()));

        std::atomic<bool> churning = true;
        std::atomic<int> churns = 0;
        std::atomic<qint64> churnedFrames = 0;
        // Calls that reached a sink after its removal had returned: its owner
        // may already be gone.
        std::atomic<int> callsAfterRemoval = 0;
        std::vector<std::thread> owners;
        for (int owner = 0; owner < 3; ++owner) {
            owners.emplace_back([&] {
                while (churning.load()) {
                    auto removed = std::make_shared<std::atomic<bool>>(false);
                    const QUuid token = MicrophoneEngine::addMicSink(
                        [removed, &callsAfterRemoval, &churnedFrames](const PcmBuffer &buffer) {
                            if (removed->load())
                                callsAfterRemoval.fetch_add(1);
                            churnedFrames.fetch_add(buffer.frameLength());
                        });
                    std::this_thread::yield();
                    MicrophoneEngine::removeMicSink(token);
                    removed->store(true);
                    churns.fetch_add(1);
                }
            });
        }
        auto joinOwners = qScopeGuard([&] {
            churning = false;
            for (std::thread &thread : owners)
                thread.join();
        });

        // The level meter reads the peak on the main thread meanwhile.
        float loudest = 0;
        const auto enoughHeard = [&] {
            loudest = std::max(loudest, MicrophoneEngine::consumeMicPeak());
            // Two seconds of track, the tone among it, and churned sinks fed.
            return service.getSize().micBytes >= 44 + 2 * 2 * 48000 && loudest > 0.3f
                && churnedFrames.load() > 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(enoughHeard(), 20000);
        joinOwners.dismiss();
        churning = false;
        for (std::thread &thread : owners)
            thread.join();
        QVERIFY(churns.load() > 0);

        const CaptureStopResult stopped = captureStopOf(service);
        QVERIFY2(!stopped.error, qPrintable(stopped.error ? stopped.error->description() : ""));
        QVERIFY(stopped.directory);
        QCOMPARE(callsAfterRemoval.load(), 0);

        // Every frame of the track reached the steady sink once, in order.
        QFile track(stopped.directory->toLocalFile() + QStringLiteral("/mic.wav"));
        QVERIFY(track.open(QIODevice::ReadOnly));
        const QByteArray data = track.readAll().mid(44);
        const std::lock_guard lock(heard->mutex);
        QCOMPARE(qsizetype(heard->samples.size()) * 2, data.size());
        QVERIFY(memcmp(heard->samples.data(), data.constData(), size_t(data.size())) == 0);
    }

private:
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<PulseAudioServer> m_server;
    QTemporaryDir m_sounds;
    std::unique_ptr<QProcess> m_feed;
};

QTEST_GUILESS_MAIN(TestMicSinkChurn)
#include "tst_MicSinkChurn.moc"
