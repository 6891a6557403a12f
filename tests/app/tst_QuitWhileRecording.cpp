// Ending the real app while it records: SIGTERM closes the recording on disk
// first, so its record has an end and its tracks are whole, and starts no
// transcript.

#include "AppProcess.h"
#include "IsolatedHome.h"
#include "MeetingRecords.h"
#include "PulseAudioServer.h"
#include "RecordingAppSetup.h"
#include "XvfbServer.h"
#include "base/Uuid.h"
#include "meetings/Meeting.h"

#include <QFile>
#include <QTest>

using namespace quenrow;

class TestQuitWhileRecording : public QObject
{
    Q_OBJECT

private:
    // Made once in initTestCase and held by the class, because the app launched later needs this X
    // server's display for as long as it runs.
    std::unique_ptr<test::XvfbServer> m_xvfb;

private Q_SLOTS:
    void initTestCase()
    {
        // A skip inside initTestCase skips the class's test functions too, so a machine without
        // Xvfb reports a skip and not a failure.
        if (!test::XvfbServer::available())
            QSKIP("Xvfb is not installed");
        m_xvfb = std::make_unique<test::XvfbServer>();
        QVERIFY(m_xvfb->start());
    }

    void sigtermClosesTheRecordingWithoutATranscript()
    {
        // Locals are destroyed in reverse order, so the app goes first, then the setup and sound
        // server it ran against, and the home last.
        test::IsolatedHome home;
        test::PulseAudioServer sound(test::PulseAudioServer::captureSetup());
        test::RecordingAppSetup machine(sound);
        QVERIFY2(machine.failure().isEmpty(), qPrintable(machine.failure()));
        QProcessEnvironment env = test::AppProcess::bareEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_xvfb->display());
        test::AppProcess app(env);
        QVERIFY2(app.waitForColdLaunch(), qPrintable(app.stderrLines().join(u'\n')));

        // A second of sound on both tracks (48 kHz, 16-bit mono, after the 44-byte header).
        const QString folder = test::RecordingAppSetup::startRecording(app, 44 + 96000);
        QVERIFY2(!folder.isEmpty(), qPrintable(app.stderrLines().join(u'\n')));
        // The record must still be open here, or the end time found after the exit would say
        // nothing about the quit.
        QVERIFY(!test::meetingRecordIn(folder)->endedAt);

        // On Unix this sends SIGTERM. A process killed by the signal would report CrashExit, so
        // NormalExit with code 0 shows that the app handled it and left by itself.
        app.process().terminate();
        QVERIFY(app.process().waitForFinished(20000));
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);
        // Read after the exit, so the lines written while closing are included.
        const QString log = app.stderrLines().join(u'\n');

        const std::optional<Meeting> record = test::meetingRecordIn(folder);
        QVERIFY(record);
        QVERIFY2(record->endedAt, qPrintable(log));
        QVERIFY(*record->endedAt >= record->startedAt);
        QVERIFY(!record->transcribedAt);
        for (const QString &track : {QStringLiteral("/mic.wav"), QStringLiteral("/system.wav")}) {
            const QString path = folder + track;
            QVERIFY2(test::RecordingAppSetup::isClosedTrack(path), qPrintable(track));
            // The size sum from the start, turned round: 96044 bytes give (96044 - 44) / 2 = 48000
            // samples. The tracks may have grown before the signal came, hence a lower bound.
            const qint64 samples = (test::RecordingAppSetup::fileSize(path) - 44) / 2;
            QVERIFY(samples >= 48000);
            // Compared only when the helper gives a count; without one the size check above stands
            // alone.
            if (const auto read = test::RecordingAppSetup::soxiSamples(path))
                QCOMPARE(*read, samples);
        }
        QVERIFY(!QFile::exists(folder + QStringLiteral("/transcript.json")));
        QVERIFY2(log.contains(QStringLiteral("Closed recording %1 for quit, without a transcript")
                                  .arg(Uuid::toString(record->id))),
                 qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("Transcript persisted")));
    }
};

QTEST_GUILESS_MAIN(TestQuitWhileRecording)
#include "tst_QuitWhileRecording.moc"
