/*
 * Checks AudioInputDevices against a private PulseAudio server that initTestCase starts and the
 * tests share. The source numbers are read from that server and form the expected devices m_mic
 * and m_voice. Two tests change shared state, the server's default source and the PULSE_SERVER
 * variable. Both collect their results first, put the state back and only then check, because a
 * failed check returns from the function at once.
 */
#include "PulseAudioServer.h"
#include "capture/AudioInputDevices.h"

#include <QTest>

#include <memory>

using namespace quenrow;
using namespace quenrow::test;

using Device = AudioInputDevices::Device;

// The recording devices of a private server with a null sink "speakers" (whose
// monitor is no microphone), a null source "mic" and a remapped source "voice".
class TestAudioInputDevices : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        PulseAudioServer::Setup setup = PulseAudioServer::captureSetup();
        // Adds "voice" to the basic capture setup, which gives the tests a second microphone to
        // tell from the first.
        setup.modules << PulseAudioServer::voiceModules();
        m_server = std::make_unique<PulseAudioServer>(setup);
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorText()));
        // The server hands out the source numbers, so they are looked up by name and not written
        // as constants.
        m_mic = {QStringLiteral("mic"), QStringLiteral("Microphone"),
                 quint32(m_server->sourceIndex(QStringLiteral("mic")))};
        m_voice = {QStringLiteral("voice"), QStringLiteral("Voice"),
                   quint32(m_server->sourceIndex(QStringLiteral("voice")))};
    }

    void cleanupTestCase() { m_server.reset(); }

    void listHoldsMicrophonesOnly()
    {
        // Compares whole devices in order, so a listed monitor, a swapped pair or a wrong name or
        // number would fail.
        QCOMPARE(AudioInputDevices::list(), (QList<Device> {m_mic, m_voice}));
    }

    void lookupsAnswerByExactUid_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<bool>("found");
        QTest::newRow("microphone") << QStringLiteral("voice") << true;
        QTest::newRow("other letter case") << QStringLiteral("Voice") << false;
        // The monitor is a source the server does have, so this row shows that lookups filter just
        // as the list does.
        QTest::newRow("a sink's monitor") << QStringLiteral("speakers.monitor") << false;
        QTest::newRow("absent") << QStringLiteral("absent-uid") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void lookupsAnswerByExactUid()
    {
        QFETCH(QString, uid);
        QFETCH(bool, found);
        const std::optional<quint32> number = AudioInputDevices::device(uid);
        QCOMPARE(number.has_value(), found);
        if (found) {
            // "voice" is the one row with found set, which is why m_voice can be named here.
            // Another found row would need its own expected device.
            QCOMPARE(*number, m_voice.audioDeviceID);
            // The number has to lead back to the uid it came from.
            QCOMPARE(AudioInputDevices::uid(*number), uid);
        }
    }

    // Relies on the small private server having no source with this number.
    void uidOfAnUnknownNumberIsNothing() { QCOMPARE(AudioInputDevices::uid(9999), std::nullopt); }

    void defaultInputIsNeverAMonitor_data()
    {
        QTest::addColumn<QString>("serverDefault");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first microphone") << QStringLiteral("mic") << QStringLiteral("mic");
        QTest::newRow("second microphone") << QStringLiteral("voice") << QStringLiteral("voice");
        QTest::newRow("monitor default gives the first microphone")
            << QStringLiteral("speakers.monitor") << QStringLiteral("mic");
    }

    void defaultInputIsNeverAMonitor()
    {
        QFETCH(QString, serverDefault);
        QFETCH(QString, expected);
        QVERIFY(m_server->setDefaultSource(serverDefault));
        const std::optional<Device> input = AudioInputDevices::systemDefaultInput();
        // Restored before the first check on `input`, so a failure below can't leave a monitor as
        // the default for later tests.
        QVERIFY(m_server->setDefaultSource(QStringLiteral("mic")));
        QVERIFY(input);
        QCOMPARE(input->id, expected);
        // Compares the complete device, since a matching id alone would not show a wrong name or
        // number.
        QCOMPARE(*input, expected == m_mic.id ? m_mic : m_voice);
    }

    // Points the client at a socket that doesn't exist. With no connection the list must be empty
    // and both lookups must give no value.
    void noServerMeansNoDevices()
    {
        const QByteArray address = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:/nonexistent/quenrow-test/native");
        const QList<Device> devices = AudioInputDevices::list();
        const std::optional<Device> input = AudioInputDevices::systemDefaultInput();
        const std::optional<quint32> number = AudioInputDevices::device(m_mic.id);
        // The old address has to be back before the checks, or one failure would cut off whatever
        // uses the server next.
        qputenv("PULSE_SERVER", address);
        QVERIFY(devices.isEmpty());
        QCOMPARE(input, std::nullopt);
        QCOMPARE(number, std::nullopt);
    }

private:
    // Owned here so that one server lasts from initTestCase to cleanupTestCase.
    std::unique_ptr<PulseAudioServer> m_server;
    Device m_mic;
    Device m_voice;
};

QTEST_GUILESS_MAIN(TestAudioInputDevices)
#include "tst_AudioInputDevices.moc"
