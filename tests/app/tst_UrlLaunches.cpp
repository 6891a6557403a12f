// quenrow:// links reaching the real running app every way they arrive: its own
// launch arguments, a second launch's hand-over and the desktop's URL handler.

#include "AppProcess.h"
#include "IsolatedHome.h"
#include "MeetingRecords.h"
#include "PulseAudioServer.h"
#include "RecordingAppSetup.h"
#include "TestPaths.h"
#include "XvfbServer.h"
#include "base/Uuid.h"
#include "meetings/Meeting.h"
#include "platform/paths/DataFolders.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using namespace quenrow;

namespace {

// Keeps the lines that begin with "Quenrow URL" or "Quenrow API", in the order printed. The launch
// and coordinator lines drop out, so a test can compare the whole list and notice a line too many.
QStringList urlLines(test::AppProcess &app)
{
    return app.stdoutLines().filter(QRegularExpression(QStringLiteral("^Quenrow (URL|API)")));
}

// A later hand-over's line shows that everything handed over before it was handled.
bool waitForLine(test::AppProcess &app, const QString &line)
{
    // Also ends when the app has stopped, to save waiting out the 20 seconds. The wait then
    // succeeds without the line, which is why the line is looked up once more.
    return QTest::qWaitFor(
               [&] {
                   return app.stdoutLines().contains(line)
                       || app.process().state() == QProcess::NotRunning;
               },
               20000)
        && app.stdoutLines().contains(line);
}

// Returns the exit code, or -1 if the program did not start, crashed or ran longer than 20
// seconds. The callers expect 0, so none of these passes for success.
int runToEnd(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

// Creates the parent folders first, as opening a file in a missing folder fails. A short write
// counts as failure too.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives the same empty result as an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 fileSize(const QString &path)
{
    return test::RecordingAppSetup::fileSize(path);
}

QStringList meetingFolders()
{
    return test::RecordingAppSetup::meetingFolders();
}

bool isClosedTrack(const QString &path)
{
    return test::RecordingAppSetup::isClosedTrack(path);
}

} // namespace

// Each test starts the app in a home of its own on a shared display, sends it links through
// further short-lived processes, and judges by the app's output and the files it writes.
class TestUrlLaunches : public QObject
{
    Q_OBJECT

private:
    // Made once by initTestCase() and shared by the tests; environment() uses it unchecked.
    std::unique_ptr<test::XvfbServer> m_xvfb;

    // Used for the app and for the launches that hand over to it alike, so both get the same
    // display. The tests create their IsolatedHome before calling it.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = test::AppProcess::bareEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_xvfb->display());
        return env;
    }

    // A host that is no command: it starts no action but logs a line, so sent last it marks the
    // point up to which the app has got. Each use within a test takes a new number, so an earlier
    // line cannot satisfy a later wait.
    QString endMarker(int n) const { return QStringLiteral("quenrow://end-%1").arg(n); }
    QString endLine(int n) const
    {
        return QStringLiteral("Quenrow URL: unknown host end-%1 in quenrow://end-%1").arg(n);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip here, in the set-up of the whole class, skips its tests as well.
        if (!test::XvfbServer::available())
            QSKIP("Xvfb is not installed");
        m_xvfb = std::make_unique<test::XvfbServer>();
        QVERIFY(m_xvfb->start());
    }

    // Covers many links in one launch and then one link in each of several launches.
    void secondLaunchesHandOverInOrder()
    {
        test::IsolatedHome home;
        test::AppProcess app(environment());
        QVERIFY2(app.waitForColdLaunch(), qPrintable(app.stderrLines().join(u'\n')));

        const QString binary = quenrow::test::appBinary();
        // Seven arguments, five lines: the https address and the scheme in capitals leave nothing
        // in the log. The launch exits with 0 after handing over and does not stay as a second
        // app.
        QCOMPARE(
            runToEnd(binary,
                     {QStringLiteral("quenrow://api-pair"), QStringLiteral("quenrow://nowhere/x?y"),
                      QStringLiteral("https://example.com"), QStringLiteral("quenrow:"),
                      QStringLiteral("QUENROW://record-now"),
                      QStringLiteral("quenrow://Record-Now"), endMarker(1)},
                     environment()),
            0);
        QVERIFY2(waitForLine(app, endLine(1)), qPrintable(app.stderrLines().join(u'\n')));
        QCOMPARE(urlLines(app),
                 QStringList({QStringLiteral("Quenrow URL: api-pair only available in DEBUG "
                                             "builds; use Connected Apps in Settings"),
                              QStringLiteral("Quenrow URL: unknown host nowhere in "
                                             "quenrow://nowhere/x?y"),
                              QStringLiteral("Quenrow URL: unknown host nil in quenrow:"),
                              QStringLiteral("Quenrow URL: unknown host Record-Now in "
                                             "quenrow://Record-Now"),
                              endLine(1)}));

        // Each through a launch of its own, as scripts send them.
        QCOMPARE(runToEnd(binary, {QStringLiteral("quenrow://record-now")}, environment()), 0);
        // runToEnd() waits for each launch to exit before the next begins, so their order is
        // fixed.
        QCOMPARE(runToEnd(binary, {QStringLiteral("quenrow://stop")}, environment()), 0);
        QCOMPARE(runToEnd(binary, {endMarker(2)}, environment()), 0);
        QVERIFY(waitForLine(app, endLine(2)));
        // Skips the five lines of the first launch, compared above.
        QCOMPARE(urlLines(app).mid(5),
                 QStringList({QStringLiteral("Quenrow URL: record-now"),
                              QStringLiteral("Quenrow URL: stop"), endLine(2)}));
        // Neither the odd links nor the commands ended the app.
        QCOMPARE(app.process().state(), QProcess::Running);
    }

    // Follows a whole recording, from the link that starts it to the stored transcript, and checks
    // that it left one meeting and two closed tracks.
    void recordNowAndStopRecordTheRunningApp()
    {
        test::IsolatedHome home;
        test::PulseAudioServer sound(test::PulseAudioServer::captureSetup());
        test::RecordingAppSetup machine(sound);
        QVERIFY2(machine.failure().isEmpty(), qPrintable(machine.failure()));

        test::AppProcess app(environment());
        QVERIFY2(app.waitForColdLaunch(), qPrintable(app.stderrLines().join(u'\n')));
        const QString binary = quenrow::test::appBinary();
        // Both tracks take in sound: the silent microphone and the tone playing.
        const QString folder = test::RecordingAppSetup::startRecording(app, 20000);
        QVERIFY2(!folder.isEmpty(),
                 qPrintable(app.stdoutLines().join(u'\n') + u'\n' + app.stderrLines().join(u'\n')));
        // Stop is sent only after the coordinator says it is recording, so that it meets a
        // recording that has fully started.
        QVERIFY(waitForLine(app,
                            QStringLiteral("[Quenrow.Coordinator] capture.start succeeded, "
                                           "transitioning to .recording")));
        // Kept to show at the end that stopping added no second meeting folder.
        const QStringList folders = meetingFolders();
        const std::optional<Meeting> started = test::meetingRecordIn(folder);
        // A record without an end time is how a meeting still being recorded looks on disk.
        QVERIFY(!started->endedAt);
        const QString mic = folder + QStringLiteral("/mic.wav");
        const QString system = folder + QStringLiteral("/system.wav");

        // Exit code 0 says only that the link was handed over; the work in the app comes later.
        QCOMPARE(runToEnd(binary, {QStringLiteral("quenrow://stop")}, environment()), 0);
        // Waits for the transcription time, the last thing looked for here, and gives up early if
        // the app has ended.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const std::optional<Meeting> record = test::meetingRecordIn(folder);
                         return (record && record->transcribedAt)
                             || app.process().state() == QProcess::NotRunning;
                     },
                     60000),
                 qPrintable(app.stderrLines().join(u'\n')));
        const std::optional<Meeting> record = test::meetingRecordIn(folder);
        // The same id shows that the record was completed in place and not replaced by a new
        // meeting.
        QCOMPARE(record->id, started->id);
        QVERIFY(record->endedAt);
        QCOMPARE(record->transcriptEngine, std::optional(QStringLiteral("parakeet-tdt-0.6b-v3")));
        QVERIFY(isClosedTrack(mic));
        QVERIFY(isClosedTrack(system));
        QVERIFY(fileSize(folder + QStringLiteral("/transcript.json")) > 0);
        QCOMPARE(meetingFolders(), folders);

        // Each command was handled once, in the order the launches gave them.
        QCOMPARE(urlLines(app),
                 QStringList({QStringLiteral("Quenrow URL: record-now"),
                              QStringLiteral("Quenrow URL: stop")}));
        // startRecording() sent the record-now link, so there must be one start and no more.
        QCOMPARE(app.stdoutLines()
                     .filter(QStringLiteral("[Quenrow.Coordinator] startRecordingNow called"))
                     .size(),
                 1);
        QCOMPARE(app.process().state(), QProcess::Running);
    }

    // Takes three launches over one home: the first is killed while recording, the second closes
    // what it left, and the third must find nothing to do.
    void recordingOfAKilledRunIsClosedAtTheNextLaunch()
    {
        test::IsolatedHome home;
        test::PulseAudioServer sound(test::PulseAudioServer::captureSetup());
        test::RecordingAppSetup machine(sound);
        QVERIFY2(machine.failure().isEmpty(), qPrintable(machine.failure()));
        const QString mic = QStringLiteral("/mic.wav");
        const QString system = QStringLiteral("/system.wav");

        QString folder;
        {
            // Has a scope of its own so that the first app is gone before the next one starts.
            test::AppProcess app(environment());
            QVERIFY2(app.waitForColdLaunch(), qPrintable(app.stderrLines().join(u'\n')));
            // About three seconds of audio on both tracks (48 kHz, 16-bit mono).
            folder = test::RecordingAppSetup::startRecording(app, 288000);
            QVERIFY(!folder.isEmpty());
            // A kill cannot be caught, so the app has no chance to close its tracks or stamp an
            // end. Waiting for the exit makes sure that the files no longer change.
            app.process().kill();
            QVERIFY(app.process().waitForFinished());
        }
        // The missing end time is what the next launch has to go by.
        const std::optional<Meeting> killed = test::meetingRecordIn(folder);
        QVERIFY(killed && !killed->endedAt);
        // Cut a frame in half, as a kill mid-write can.
        {
            // A frame is two bytes, so a single byte more leaves half a frame at the end of the
            // system track.
            QFile track(folder + system);
            QVERIFY(track.open(QIODevice::Append));
            QCOMPARE(track.write("x", 1), 1);
        }
        // Takes off the 44 bytes of the WAV header and counts two bytes a frame. Integer division
        // drops a half frame: a file of 288,045 bytes holds 288,001 of audio, which makes 144,000
        // frames.
        const auto framesOnDisk = [&](const QString &track) {
            return (fileSize(folder + track) - 44) / 2;
        };
        // Counted before the next launch touches the files, to compare with afterwards.
        const qint64 micFrames = framesOnDisk(mic);
        const qint64 systemFrames = framesOnDisk(system);
        // The longer track sets the length of the meeting: 144,000 frames at 48,000 a second are 3
        // seconds.
        const double seconds = double(std::max(micFrames, systemFrames)) / 48000.0;
        // The log cuts the seconds down to whole ones and pads them to two digits, so 3.6 seconds
        // read 0:03. The fixed 0 for minutes holds because the recording is only seconds long.
        const QString recoveredLine = QStringLiteral("Recovered recording %1 left open by a "
                                                     "previous run (0:%2 of audio)")
                                          .arg(Uuid::toString(killed->id))
                                          .arg(qint64(seconds), 2, 10, QLatin1Char('0'));

        test::AppProcess again(environment());
        // Recovery does not end with closing the files: the recording is transcribed as well, so
        // the wait is for that.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const std::optional<Meeting> record = test::meetingRecordIn(folder);
                         return (record && record->transcribedAt)
                             || again.process().state() == QProcess::NotRunning;
                     },
                     10000),
                 qPrintable(again.stderrLines().join(u'\n')));
        const std::optional<Meeting> record = test::meetingRecordIn(folder);
        // The stamped end must fit the audio to within half a second. For 3.6 seconds recorded, 4
        // is 0.4 off and passes, while 3 is 0.6 off and fails.
        QVERIFY(record->endedAt);
        // Stored in whole seconds.
        QVERIFY2(std::abs(record->startedAt.msecsTo(*record->endedAt) / 1000.0 - seconds) <= 0.5,
                 qPrintable(QStringLiteral("%1 s recorded, %2 s stamped")
                                .arg(seconds)
                                .arg(record->startedAt.secsTo(*record->endedAt))));
        QVERIFY(isClosedTrack(folder + mic));
        QVERIFY(isClosedTrack(folder + system));
        // Closing a track must neither lose whole frames nor turn the stray byte into one.
        QCOMPARE(framesOnDisk(mic), micFrames);
        QCOMPARE(framesOnDisk(system), systemFrames);
        // Compares a second count with the one worked out from the file size, where soxiSamples()
        // gives a result.
        if (test::RecordingAppSetup::soxiSamples(folder + mic)) {
            QCOMPARE(test::RecordingAppSetup::soxiSamples(folder + mic), micFrames);
            QCOMPARE(test::RecordingAppSetup::soxiSamples(folder + system), systemFrames);
        }
        QVERIFY(fileSize(folder + QStringLiteral("/transcript.json")) > 0);
        // The expected text holds the meeting's id and length, so the match is for this recording,
        // reported once.
        QCOMPARE(again.stderrLines().filter(recoveredLine).size(), 1);
        // Kept byte for byte, to show that the third launch does not write the record again.
        const QByteArray closedRecord = readAll(folder + QStringLiteral("/meeting.json"));

        // A further launch finds nothing left open.
        again.process().terminate();
        // The second app must be gone, or the third launch would hand over to it and exit without
        // looking for open recordings.
        QVERIFY(again.process().waitForFinished());
        test::AppProcess third(environment());
        QVERIFY2(third.waitForColdLaunch(), qPrintable(third.stderrLines().join(u'\n')));
        // That a line is missing means something only once the app has got far enough to have
        // printed it, so the barrier comes before the check.
        QVERIFY(third.handOverBarrier(QStringLiteral("end-1")));
        QVERIFY(third.stderrLines().filter(QStringLiteral("Recovered recording")).isEmpty());
        QCOMPARE(readAll(folder + QStringLiteral("/meeting.json")), closedRecord);
    }

    // "stop" with nothing recording builds nothing of the recording side (whose
    // paired-app store may ask the keyring); "record-now" does.
    void stopWithNothingRecordingBuildsNoRecorder()
    {
        test::IsolatedHome home;
        // An empty list of paired apps, so that reading it leaves a line.
        QVERIFY(writeFile(DataFolders::consumersFile(), "[]"));
        test::AppProcess app(environment());
        QVERIFY2(app.waitForColdLaunch(), qPrintable(app.stderrLines().join(u'\n')));
        const QString binary = quenrow::test::appBinary();
        // This line in the log is the sign that the store of paired apps was read, and with it
        // that the recording side was built.
        const QRegularExpression storeLoaded(QStringLiteral("Loaded \\d+ paired consumers"));

        // Stop and the marker go in one launch, so the marker's line shows that stop was taken in
        // before the log is searched.
        QCOMPARE(runToEnd(binary, {QStringLiteral("quenrow://stop"), endMarker(1)}, environment()),
                 0);
        QVERIFY(waitForLine(app, endLine(1)));
        QVERIFY(app.stdoutLines().contains(QStringLiteral("Quenrow URL: stop")));
        QVERIFY2(app.stderrLines().filter(storeLoaded).isEmpty(),
                 qPrintable(app.stderrLines().join(u'\n')));

        // The counterpart: the same app does print the line once a recording is asked for, so its
        // absence above was no accident of the set-up.
        QCOMPARE(
            runToEnd(binary, {QStringLiteral("quenrow://record-now"), endMarker(2)}, environment()),
            0);
        QVERIFY(waitForLine(app, endLine(2)));
        // Building the recorder goes on after the command is logged, so this is awaited and not
        // read at once.
        QTRY_COMPARE_WITH_TIMEOUT(app.stderrLines().filter(storeLoaded).size(), 1, 20000);
    }

    void firstLaunchHandlesItsArgumentsOnceLaunched()
    {
        test::IsolatedHome home;
        // The option and the file path are no links and must leave no line among those that
        // urlLines() keeps.
        test::AppProcess app(environment(),
                             {QStringLiteral("--verbose"), QStringLiteral("/tmp/notes.txt"),
                              QStringLiteral("quenrow://api-start")});
        QVERIFY2(waitForLine(app, QStringLiteral("Quenrow URL: api-start")),
                 qPrintable(app.stderrLines().join(u'\n')));
        // Two lines are due: the command, and the port once the server listens.
        QVERIFY(QTest::qWaitFor([&] { return urlLines(app).size() == 2; }, 20000));
        const QStringList lines = app.stdoutLines();
        // indexOf() needs the expression to match the whole line, hence the .* at the end, while
        // filter() is content with a part.
        const qsizetype launched =
            lines.indexOf(QRegularExpression(QStringLiteral("Quenrow cold launch.*")));
        QVERIFY(launched >= 0);
        // Links in the app's own arguments must wait until it has launched.
        QVERIFY(launched < lines.indexOf(QStringLiteral("Quenrow URL: api-start")));
        const QString listening = urlLines(app).at(1);
        QVERIFY2(listening.startsWith(QStringLiteral("Quenrow API listening on 127.0.0.1:")),
                 qPrintable(listening));

        QFile endpoint(home.dataRoot() + QStringLiteral("/endpoint.json"));
        QVERIFY(endpoint.open(QIODevice::ReadOnly));
        // The printed port must be the one written to endpoint.json for other programs. The colon
        // makes the whole number count: 14711 does not end with ":4711".
        QVERIFY(listening.endsWith(u':'
                                   + QString::number(QJsonDocument::fromJson(endpoint.readAll())
                                                         .object()
                                                         .value(QStringLiteral("port"))
                                                         .toInt())));

        // Again through a second launch: both lines again, the same port.
        QCOMPARE(runToEnd(quenrow::test::appBinary(), {QStringLiteral("quenrow://api-start")},
                          environment()),
                 0);
        QVERIFY(QTest::qWaitFor([&] { return urlLines(app).size() == 4; }, 20000));
        // Leaves out the two lines of the first start. Comparing with the earlier listening line
        // proves the port unchanged, so the running server was kept.
        QCOMPARE(urlLines(app).mid(2),
                 QStringList({QStringLiteral("Quenrow URL: api-start"), listening}));
    }

    void theDesktopUrlHandlerReachesTheRunningApp()
    {
        const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (xdgOpen.isEmpty())
            QSKIP("xdg-open is not installed");
        test::IsolatedHome home;
        // Our own desktop file as installed, its "quenrow" found on the PATH.
        const QString desktopFile = QStringLiteral("org.quenrow.Quenrow.desktop");
        QFile installed(quenrow::test::fixturesDir() + QStringLiteral("/../../resources/")
                        + desktopFile);
        QVERIFY(installed.open(QIODevice::ReadOnly));
        // The entry goes into the applications folder of the data home and the choice of handler
        // into mimeapps.list of the configuration home, the places where the desktop's tools look
        // for them.
        QVERIFY(writeFile(home.dataHome() + QStringLiteral("/applications/") + desktopFile,
                          installed.readAll()));
        QVERIFY(writeFile(home.configHome() + QStringLiteral("/mimeapps.list"),
                          "[Default Applications]\nx-scheme-handler/quenrow=" + desktopFile.toUtf8()
                              + '\n'));
        const QString bin = home.root() + QStringLiteral("/bin");
        QVERIFY(QDir().mkpath(bin));
        // The link gives the binary under test the plain name that the desktop file calls.
        QVERIFY(QFile::link(quenrow::test::appBinary(), bin + QStringLiteral("/quenrow")));

        test::AppProcess app(environment());
        QVERIFY2(app.waitForColdLaunch(), qPrintable(app.stderrLines().join(u'\n')));
        QProcessEnvironment env = environment();
        // The folder goes in front, so that this binary is found before a quenrow installed on the
        // machine. Only xdg-open gets this PATH; the app already running does not need it.
        env.insert(QStringLiteral("PATH"), bin + u':' + env.value(QStringLiteral("PATH")));
        // xdg-open starts the handler as a further launch, which hands the link to the app already
        // running. The query is dropped, as for any command.
        QCOMPARE(runToEnd(xdgOpen, {QStringLiteral("quenrow://api-start?from=desktop")}, env), 0);
        QVERIFY(QTest::qWaitFor([&] { return urlLines(app).size() == 2; }, 20000));
        QCOMPARE(urlLines(app).at(0), QStringLiteral("Quenrow URL: api-start"));
        QVERIFY(
            urlLines(app).at(1).startsWith(QStringLiteral("Quenrow API listening on 127.0.0.1:")));
        QCOMPARE(app.stdoutLines().filter(QStringLiteral("cold launch")).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestUrlLaunches)
#include "tst_UrlLaunches.moc"
