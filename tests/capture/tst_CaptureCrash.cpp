/*
 * Kills a recording process outright and checks what it leaves behind. The test brings up a sound
 * server, plays a tone and starts a second copy of this program, which an environment variable
 * turns into a recorder. The child prints its folder and records until both tracks hold over three
 * seconds; then it is killed, and the length in each header is compared with the bytes on disk.
 * Last, the test process makes a recording of its own on the same server.
 */
#include "IsolatedHome.h"
#include "PulseAudioServer.h"
#include "capture/AudioCaptureService.h"
#include "platform/paths/DataFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <qcoro/qcorotask.h>

#include <cstdio>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// Set in the environment of the copy of this program that records until it is killed.
constexpr char childVariable[] = "QUENROW_TEST_RECORD_UNTIL_KILLED";

AudioCaptureService::Options captureOptions()
{
    AudioCaptureService::Options options;
    // An empty answer means that no microphone is pinned.
    options.pinnedMicUID = [] { return std::optional<QString>(); };
    return options;
}

// The child: starts a recording, prints its folder, and records until killed.
QCoro::Task<> startAndAnnounce(AudioCaptureService &service)
{
    try {
        auto starting = service.start(QUuid::createUuid(), false);
        co_await std::move(starting);
    } catch (const AudioCaptureError &error) {
        std::fprintf(stderr, "start failed: %s\n", qPrintable(error.description()));
        // Ends the event loop with code 1. The parent then sees the child stop before any line
        // arrives and shows the message from standard error.
        QCoreApplication::exit(1);
        co_return;
    }
    // The parent takes the first line of output as the folder, so nothing else may be printed
    // before it.
    std::printf("%s\n", qPrintable(service.recordingDirectory()->toLocalFile()));
    std::fflush(stdout);
}

int recordUntilKilled(QCoreApplication &app)
{
    AudioCaptureService service(captureOptions());
    // Queued so that the start runs inside app.exec(): exit() has no effect before the loop runs.
    // The service lives in this function and so outlasts the loop that uses it.
    QMetaObject::invokeMethod(
        &app, [&service] { startAndAnnounce(service); }, Qt::QueuedConnection);
    return app.exec();
}

// The failure text stays empty on success. The arguments are references, so the caller must keep
// them alive until the task is done, as waitFor() does below.
QCoro::Task<> startAndStop(AudioCaptureService &service, const QUuid &id, QString &failure)
{
    try {
        auto starting = service.start(id, false);
        co_await std::move(starting);
        auto stopping = service.stop();
        co_await std::move(stopping);
    } catch (const AudioCaptureError &error) {
        failure = error.description();
    }
}

// Seconds of audio the header of a track claims, as sox reads it; -1 when sox cannot.
double headerSeconds(const QString &path, QString &soxText)
{
    QProcess sox;
    sox.start(QStringLiteral("sox"), {path, QStringLiteral("-n"), QStringLiteral("stat")});
    // The exit code means something only after a normal exit, so the status is tested first.
    if (!sox.waitForFinished(10000) || sox.exitStatus() != QProcess::NormalExit
        || sox.exitCode() != 0) {
        soxText = QString::fromLocal8Bit(sox.readAllStandardError());
        return -1;
    }
    // sox prints the stat report on standard error. The text is handed back in either case, so a
    // failed check can show it.
    soxText = QString::fromLocal8Bit(sox.readAllStandardError());
    // From "Length (seconds): 3.400000" this captures 3.400000.
    const QRegularExpression length(QStringLiteral("Length \\(seconds\\):\\s*([0-9.]+)"));
    const QRegularExpressionMatch match = length.match(soxText);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

double secondsOnDisk(const QString &path)
{
    // 96000 bytes make a second: 48000 frames of 2 bytes. A file that does not exist yet has size
    // 0 and gives a value just below zero, so polling simply goes on.
    return double(QFileInfo(path).size() - 44) / 96000;
}

} // namespace

// A recorder killed outright leaves tracks that players still read, and the
// sound server and the next recording are none the worse for it.
class TestCaptureCrash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedRecorderLeavesReadableTracks()
    {
        const IsolatedHome home;
        PulseAudioServer server(PulseAudioServer::captureSetup());
        QVERIFY2(server.isRunning(), qPrintable(server.errorText()));
        QTemporaryDir sounds;
        const QString tone = sounds.filePath(QStringLiteral("tone.wav"));
        QVERIFY(PulseAudioServer::writeTone(tone, 30, 440, 0.5));
        const auto player = server.play(QStringLiteral("speakers"), tone);

        QProcess child;
        // Read after the home and the server are set up, so whatever they put in the environment
        // reaches the child too.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath());
        QVERIFY(child.waitForStarted());
        // Also stops waiting when the child has ended, so a failed start is reported at once and
        // not after 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() != QProcess::Running, 20000);
        QVERIFY2(child.state() == QProcess::Running, child.readAllStandardError().constData());
        const QString folder = QString::fromLocal8Bit(child.readLine()).trimmed();
        // Shows that the child records below the same root as this process, which the folder count
        // at the end relies on.
        QCOMPARE(QFileInfo(folder).path(), DataFolders::recordingsRoot());
        const QString mic = folder + QStringLiteral("/mic.wav");
        const QString system = folder + QStringLiteral("/system.wav");

        // Both tracks are waited for, as they need not grow at the same pace.
        QTRY_VERIFY_WITH_TIMEOUT(secondsOnDisk(mic) > 3 && secondsOnDisk(system) > 3, 20000);
        child.kill();
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        player->kill();
        player->waitForFinished();

        for (const QString &track : {mic, system}) {
            QString soxText;
            const double header = headerSeconds(track, soxText);
            const double data = secondsOnDisk(track);
            qInfo("%s: header %.3f s, data %.3f s", qPrintable(QFileInfo(track).fileName()), header,
                  data);
            QVERIFY2(header >= 0, qPrintable(soxText));
            // With 3.6 s of data a header of 3.0 s passes, and one of 2.5 s fails.
            QVERIFY2(data > 3 && qAbs(data - header) <= 1.0, qPrintable(soxText));
        }

        // The dead client's streams are gone, and a new recording goes through.
        QTRY_COMPARE_WITH_TIMEOUT(server.sourceOutputs(), QStringList {}, 5000);
        AudioCaptureService service(captureOptions());
        const QUuid next = QUuid::createUuid();
        QString failure;
        QCoro::waitFor(startAndStop(service, next, failure));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The killed recording and the new one. The old folder must still be there.
        QCOMPARE(
            QDir(DataFolders::recordingsRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(),
            2);
        // More than the bare 44-byte header, so some sound was written.
        QVERIFY(
            QFileInfo(DataFolders::recordingsDirectory(next) + QStringLiteral("/mic.wav")).size()
            > 44);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The presence of the variable decides, not its value. The application object exists by now
    // because the recorder needs its event loop.
    if (qEnvironmentVariableIsSet(childVariable))
        return recordUntilKilled(app);
    TestCaptureCrash test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_CaptureCrash.moc"
