#include "PulseAudioServer.h"
#include "base/MonotonicTime.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseRecordStream.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

using Event = PulseRecordStream::Event;
Q_DECLARE_METATYPE(QList<Event>)

namespace {

// What a stream's callbacks delivered, collected from the loop thread.
class Recording
{
public:
    struct Buffer
    {
        qint64 frames = 0;
        double start = 0;
        double deliveredAt = 0;
        int peak = 0;
    };

    PulseRecordStream::Callbacks callbacks()
    {
        return {[this](std::span<const qint16> samples, double start) {
                    int peak = 0;
                    for (const qint16 sample : samples)
                        peak = std::max(peak, std::abs(int(sample)));
                    const QMutexLocker lock(&m_mutex);
                    m_buffers.append({qint64(samples.size()), start, monotonicSeconds(), peak});
                },
                [this](Event event, const SoundServerError &error) {
                    const QMutexLocker lock(&m_mutex);
                    m_events.append(event);
                    m_lastError = error;
                }};
    }

    QList<Buffer> buffers() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_buffers;
    }
    qint64 frames() const
    {
        qint64 total = 0;
        for (const Buffer &buffer : buffers())
            total += buffer.frames;
        return total;
    }
    QList<Event> events() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_events;
    }
    SoundServerError lastError() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_lastError;
    }

private:
    mutable QMutex m_mutex;
    QList<Buffer> m_buffers;
    QList<Event> m_events;
    SoundServerError m_lastError;
};

PulseRecordStream::Options microphone(const QString &source, bool dontMove)
{
    return {QStringLiteral("Quenrow microphone"), source, dontMove};
}

} // namespace

// Records from a private PulseAudio server whose "voice" source carries a tone
// the test plays into the sink "micfeed".
class TestPulseRecordStream : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_server = std::make_unique<PulseAudioServer>(PulseAudioServer::captureSetup());
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorText()));
        // Loaded after the start, so the restart test shows they come back.
        for (const QString &module : PulseAudioServer::voiceModules())
            QVERIFY(m_server->loadModule(module));
        QVERIFY(m_files.isValid());
        m_tone = m_files.filePath(QStringLiteral("tone.wav"));
        QVERIFY(PulseAudioServer::writeTone(m_tone, 30, 440, 0.5));
    }

    void init()
    {
        QVERIFY(m_server->setDefaultSource(QStringLiteral("mic")));
        m_recording = std::make_unique<Recording>();
        auto connection = PulseConnection::open(2s);
        QVERIFY2(connection, qPrintable(connection ? QString() : connection.error().message));
        m_connection = std::move(connection).value();
    }

    void cleanup()
    {
        if (m_stream)
            m_stream->close();
        m_stream.reset();
        if (m_connection)
            m_connection->close();
        m_connection.reset();
        m_recording.reset();
        m_server->resumeSource(QStringLiteral("mic"));
        if (m_player) {
            m_player->kill();
            m_player->waitForFinished(5000);
        }
        m_player.reset();
    }

    void cleanupTestCase() { m_server.reset(); }

    void buffersAreStampedByTheirFrames()
    {
        m_player = m_server->play(QStringLiteral("micfeed"), m_tone);
        QVERIFY(openStream(microphone(QStringLiteral("voice"), true)));
        const auto loudest = [this] {
            int peak = 0;
            for (const Recording::Buffer &buffer : m_recording->buffers())
                peak = std::max(peak, buffer.peak);
            return peak;
        };
        // The tone (half of full scale) arrives, converted to mono 16-bit.
        QTRY_VERIFY_WITH_TIMEOUT(m_recording->frames() >= 72000 && loudest() > 0.4 * 32767, 5000);
        m_stream->close();
        // PipeWire mixes the stereo source down to mono keeping its power, not
        // its amplitude: the half-scale tone arrives 3 dB louder (0.71) there.
        const double ceiling = m_server->isPipeWire() ? 0.75 : 0.6;
        QVERIFY2(loudest() < ceiling * 32767, qPrintable(QString::number(loudest())));

        const QList<Recording::Buffer> buffers = m_recording->buffers();
        // The source hands over a block of 600 frames every 12.5 ms; those reads are
        // gathered up to about a fragment (a jump of the clock cuts a buffer short), the
        // first and what close() finds left aside.
        qint64 middleFrames = 0;
        for (qsizetype i = 1; i + 1 < buffers.size(); ++i) {
            QVERIFY2(buffers.at(i).frames <= 2 * PulseRecordStream::fragmentFrames,
                     qPrintable(QString::number(buffers.at(i).frames)));
            middleFrames += buffers.at(i).frames;
        }
        QVERIFY(buffers.size() > 2);
        QVERIFY2(middleFrames / (buffers.size() - 2) >= 1200,
                 qPrintable(QStringLiteral("%1 buffers").arg(buffers.size())));
        for (qsizetype i = 0; i < buffers.size(); ++i) {
            const Recording::Buffer &buffer = buffers.at(i);
            QVERIFY2(buffer.start <= buffer.deliveredAt, qPrintable(QString::number(i)));
            // Captured before it arrived, and not long before.
            const double end = buffer.start + double(buffer.frames) / 48000;
            QVERIFY2(end > buffer.deliveredAt - 0.3, qPrintable(QString::number(i)));
            if (i > 0) {
                // Each buffer follows the one before by its frames, unless that
                // would put it after its own arrival: then it ends as it arrives.
                // On PipeWire the reported latency varies by a few milliseconds
                // between reads, so the clock may also move back to a read with a
                // smaller one (seen: 2.9 ms).
                const Recording::Buffer &previous = buffers.at(i - 1);
                const double expected = previous.start + double(previous.frames) / 48000;
                const double back = expected - buffer.start;
                QVERIFY2(std::abs(back) < 1e-6 || (back > 0 && buffer.deliveredAt - end < 0.05)
                             || (m_server->isPipeWire() && back > 0 && back < 0.02),
                         qPrintable(QStringLiteral("buffer %1 starts %2 s off the frame count")
                                        .arg(i)
                                        .arg(buffer.start - expected)));
            }
        }
    }

    void streamReportsItsSourceAndNames()
    {
        QVERIFY(openStream(microphone(QStringLiteral("voice"), true)));
        const PulseRecordStream::Device device = m_stream->device();
        QCOMPARE(device.status, 0);
        QCOMPARE(device.name, QStringLiteral("voice"));
        QVERIFY(device.index);
        QCOMPARE(qint64(*device.index), m_server->sourceIndex(QStringLiteral("voice")));

        // Ours is the one stream a client made; the remapped source has one too.
        const QStringList ours = m_server->clientSourceOutputDetails();
        QCOMPARE(ours.size(), 1);
        QVERIFY(ours.first().contains(QStringLiteral("application.id = \"org.quenrow.Quenrow\"")));
        QVERIFY(ours.first().contains(QStringLiteral("media.name = \"Quenrow microphone\"")));
        QVERIFY(!ours.first().contains(QStringLiteral("media.role")));
    }

    void openFailsWithTheServersReason_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("message");
        QTest::newRow("absent source")
            << QStringLiteral("absent-uid") << QStringLiteral("No such entity");
        QTest::newRow("name differs in case")
            << QStringLiteral("Voice") << QStringLiteral("No such entity");
    }

    void openFailsWithTheServersReason()
    {
        QFETCH(QString, source);
        QFETCH(QString, message);
        auto stream = PulseRecordStream::open(*m_connection, microphone(source, true), {}, 2s);
        QVERIFY(!stream);
        QCOMPARE(stream.error().message, message);
        QVERIFY(m_server->clientSourceOutputs().isEmpty());
    }

    void routeChangesReachTheStream_data()
    {
        QTest::addColumn<QString>("pinned");
        QTest::addColumn<QStringList>("pactl");
        QTest::addColumn<bool>("kill");
        QTest::addColumn<QList<Event>>("events");
        QTest::addColumn<QString>("sourceAfter");

        const QString mic = QStringLiteral("mic");
        const QString voice = QStringLiteral("voice");
        const QStringList defaultVoice {QStringLiteral("set-default-source"), voice};
        QTest::newRow("pinned stream stays put")
            << voice
            << QStringList {QStringLiteral("set-default-source"),
                            QStringLiteral("speakers.monitor")}
            << false << QList<Event> {} << voice;
        QTest::newRow("unpinned stream follows the default")
            << QString() << defaultVoice << false << QList<Event> {Event::Moved} << voice;
        QTest::newRow("unpinned stream follows onto a monitor")
            << QString()
            << QStringList {QStringLiteral("set-default-source"),
                            QStringLiteral("speakers.monitor")}
            << false << QList<Event> {Event::Moved} << QStringLiteral("speakers.monitor");
        QTest::newRow("suspended source")
            << mic << QStringList {QStringLiteral("suspend-source"), mic, QStringLiteral("1")}
            << false << QList<Event> {Event::Suspended} << mic;
        QTest::newRow("killed stream")
            << QString() << QStringList {} << true << QList<Event> {Event::Failed} << QString();
    }

    void routeChangesReachTheStream()
    {
        QFETCH(QString, pinned);
        QFETCH(QStringList, pactl);
        QFETCH(bool, kill);
        QFETCH(QList<Event>, events);
        QFETCH(QString, sourceAfter);
        // PipeWire's PulseAudio server answers a suspension of a source in use
        // with success and does nothing: the source runs on, unannounced.
        const bool ignoredSuspension =
            m_server->isPipeWire() && pactl.value(0) == u"suspend-source";
        if (ignoredSuspension)
            events.clear();

        QVERIFY(openStream(microphone(pinned, !pinned.isEmpty())));
        // PipeWire's session manager, not its PulseAudio server, moves streams
        // onto a new default, a moment after the server has answered: there an
        // unpinned probe stream on the new default shows it has done so.
        const bool defaultChange = !pactl.isEmpty() && pactl.first() == u"set-default-source";
        Recording probeRecording;
        std::unique_ptr<PulseRecordStream> probe;
        if (m_server->isPipeWire() && defaultChange) {
            auto opened = PulseRecordStream::open(*m_connection, microphone({}, false),
                                                  probeRecording.callbacks(), 2s);
            QVERIFY(opened);
            probe = std::move(opened).value();
        }
        if (!pactl.isEmpty())
            QVERIFY(m_server->pactlSucceeds(pactl));
        if (probe) {
            QTRY_COMPARE_WITH_TIMEOUT(probe->device().name, pactl.last(), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(m_recording->events().mid(0, events.size()), events, 5000);
            probe->close();
        }
        if (kill) {
            const QStringList ours = m_server->clientSourceOutputs();
            QCOMPARE(ours.size(), 1);
            QVERIFY(m_server->killSourceOutput(ours.first().section(u'\t', 0, 0).toLongLong()));
            QTRY_VERIFY(!m_recording->events().isEmpty());
        }
        // A round trip on the stream's own connection: the server has sent every
        // notification about the change before it answers.
        QVERIFY(m_connection->sources(2s));

        QCOMPARE(m_recording->events().mid(0, events.size()), events);
        if (ignoredSuspension) {
            const qint64 before = m_recording->frames();
            QTRY_VERIFY_WITH_TIMEOUT(m_recording->frames() > before + 4800, 5000);
        }
        if (kill) {
            QCOMPARE(m_recording->lastError().message, QStringLiteral("Entity killed"));
        } else {
            QCOMPARE(m_stream->device().name, sourceAfter);
        }
    }

    // Last: it kills the server and starts it again.
    void serverGoneEndsTheStreamAndNeverStartsAnother()
    {
        QVERIFY(openStream(microphone({}, false)));
        m_server->kill();
        QTRY_VERIFY(m_recording->events().contains(Event::Failed));

        const QDeadlineTimer oneSecond(1000);
        auto refused = PulseConnection::open(2s);
        QVERIFY(!oneSecond.hasExpired());
        QVERIFY(!refused);
        QCOMPARE(refused.error().message, QStringLiteral("Connection refused"));
        QVERIFY(m_server->strayDaemons().isEmpty());

        QVERIFY2(m_server->restart(), qPrintable(m_server->errorText()));
        const auto sources = PulseConnection::querySources();
        QVERIFY(sources);
        QCOMPARE(sources->defaultSourceName, QStringLiteral("mic"));
        QVERIFY(sources->find(QStringLiteral("voice")));
    }

private:
    bool openStream(const PulseRecordStream::Options &options)
    {
        auto stream = PulseRecordStream::open(*m_connection, options, m_recording->callbacks(), 2s);
        if (!stream) {
            qWarning() << "stream did not open:" << stream.error().message;
            return false;
        }
        m_stream = std::move(stream).value();
        return true;
    }

    std::unique_ptr<PulseAudioServer> m_server;
    QTemporaryDir m_files;
    QString m_tone;
    std::unique_ptr<PulseConnection> m_connection;
    std::unique_ptr<PulseRecordStream> m_stream;
    std::unique_ptr<QProcess> m_player;
    std::unique_ptr<Recording> m_recording;
};

QTEST_GUILESS_MAIN(TestPulseRecordStream)
#include "tst_PulseRecordStream.moc"
