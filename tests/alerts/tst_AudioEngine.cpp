/*
 * Exercises AudioEngine, which repeats an alert sound until it is stopped or a time cap silences
 * it, with a fake backend and a clock that the tests move by hand. A typical test fills in
 * settings, calls startAlerting(), advances the clock and compares the play and stop times the
 * backend recorded, in milliseconds of virtual time. Backend and engine share that clock, so
 * expected times are exact and a 1000-second run needs no waiting. Going silent and ending the
 * alert are separate: isAlerting() stays true until stop(). Tests that use custom sound files
 * create an IsolatedHome first, because those names are looked up in a folder on disk.
 */
#include "FakeSoundBackend.h"
#include "IsolatedHome.h"
#include "LogCapture.h"
#include "alerts/AudioEngine.h"
#include "alerts/SoundLibrary.h"
#include "alerts/SystemSounds.h"
#include "base/ManualClock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "preferences/UserPreferences.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <limits>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

namespace {

// An engine over a fake backend and virtual time, reading settings the test sets.
struct Rig
{
    // The engine gets a callback instead of a copy of the settings, so a test can change them
    // after construction and the engine sees the new values when it next asks.
    Rig()
        : backend(clock)
        , engine(
              backend, [this] { return settings; }, clock)
    { }

    // Members are constructed in the order declared here, whatever the initializer list says. The
    // clock must precede the backend and engine that refer to it, and the engine goes last so that
    // it is destroyed first, while what it uses still exists.
    ManualClock clock;
    FakeSoundBackend backend;
    AudioEngine::Settings settings;
    AudioEngine engine;
};

// Turns whole seconds into the milliseconds the backend reports: seconds({0, 8}) gives {0, 8000}.
QList<qint64> seconds(std::initializer_list<int> values)
{
    QList<qint64> result;
    for (int value : values)
        result << qint64(value) * 1000;
    return result;
}

// Creates missing parent folders first, so callers need not set up the sounds folder. A failed
// QVERIFY returns from this helper only: the test is marked as failed, but the calling function
// carries on. The content need not be a real sound, since the fake backend is told which names
// cannot be decoded.
void writeFile(const QString &path, const QByteArray &content = "RIFF")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

// A slot whose name ends in _data supplies rows, and the slot without that ending runs once per
// row. A failed QVERIFY or QCOMPARE ends just the current run.
class TestAudioEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Intervals below 2 count as 2, so over 9 seconds the values 1, 0 and -1 give the same plays
    // as 2. A cap of zero or less means no cap. watchSeconds stops short of the next play in the
    // short rows: with interval 3 and 10 seconds watched, the play due at 12 is not expected.
    void repeatsAndCap_data()
    {
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<int>("watchSeconds");
        QTest::addColumn<QList<qint64>>("plays");
        QTest::addColumn<qint64>("silencedAt"); // -1: never silenced

        QTest::newRow("interval 2")
            << qint64(2) << qint64(300) << 9 << seconds({0, 2, 4, 6, 8}) << qint64(-1);
        QTest::newRow("interval 1 is 2")
            << qint64(1) << qint64(300) << 9 << seconds({0, 2, 4, 6, 8}) << qint64(-1);
        QTest::newRow("interval 0 is 2")
            << qint64(0) << qint64(300) << 9 << seconds({0, 2, 4, 6, 8}) << qint64(-1);
        QTest::newRow("negative interval is 2")
            << qint64(-1) << qint64(300) << 9 << seconds({0, 2, 4, 6, 8}) << qint64(-1);
        QTest::newRow("interval 3")
            << qint64(3) << qint64(300) << 10 << seconds({0, 3, 6, 9}) << qint64(-1);
        QTest::newRow("interval 8")
            << qint64(8) << qint64(300) << 20 << seconds({0, 8, 16}) << qint64(-1);
        QTest::newRow("cap 1 cuts the first play")
            << qint64(2) << qint64(1) << 30 << seconds({0}) << qint64(1000);
        QTest::newRow("cap 1 with interval 8")
            << qint64(8) << qint64(1) << 30 << seconds({0}) << qint64(1000);
        // The play at 6 is cut after one second, and the one due at 9 must not happen although the
        // clock runs on to 30.
        QTest::newRow("cap 7 with interval 3")
            << qint64(3) << qint64(7) << 30 << seconds({0, 3, 6}) << qint64(7000);
        // 38 plays, at 0, 8 and so on up to 296. The next would be at 304, past the cap at 300.
        QList<qint64> everyEight;
        for (int at = 0; at <= 296; at += 8)
            everyEight << at * 1000;
        QTest::newRow("default cap 300")
            << qint64(8) << qint64(300) << 400 << everyEight << qint64(300000);
        // Continues the same series beyond 300 seconds. The last play falls exactly at the end of
        // the watch, 1000 = 125 * 8, so a timer due at the very moment advance() reaches has to
        // fire too.
        QList<qint64> forever = everyEight;
        for (int at = 304; at <= 1000; at += 8)
            forever << at * 1000;
        QTest::newRow("cap 0 never silences")
            << qint64(8) << qint64(0) << 1000 << forever << qint64(-1);
        QTest::newRow("negative cap never silences")
            << qint64(8) << qint64(-5) << 1000 << forever << qint64(-1);
        // Converting this many seconds to milliseconds does not fit in 64 bits. The rows expect
        // such values to act as very long times: a huge interval gives one play, and a huge cap
        // does not silence the sound.
        constexpr qint64 huge = std::numeric_limits<qint64>::max();
        QTest::newRow("huge interval")
            << qint64(huge) << qint64(300) << 60 << seconds({0}) << qint64(-1);
        QTest::newRow("huge cap") << qint64(8) << qint64(huge) << 20 << seconds({0, 8, 16})
                                  << qint64(-1);
    }

    void repeatsAndCap()
    {
        QFETCH(qint64, interval);
        QFETCH(qint64, cap);
        QFETCH(int, watchSeconds);
        QFETCH(QList<qint64>, plays);
        QFETCH(qint64, silencedAt);

        Rig rig;
        rig.settings.repeatIntervalSeconds = interval;
        rig.settings.maxAlertSoundSeconds = cap;
        rig.engine.startAlerting();
        rig.clock.advance(std::chrono::seconds(watchSeconds));

        QCOMPARE(rig.backend.plays(), plays);
        QVERIFY(rig.engine.isAlerting()); // the alert itself stays up
        // Without a cap in reach, the sound is still playing and at least the repeat timer is
        // pending. The count is a lower bound because a cap timer may be waiting as well.
        if (silencedAt < 0) {
            QVERIFY(rig.backend.playing().contains(QStringLiteral("Submarine")));
            QVERIFY(rig.clock.activeTimerCount() >= 1);
        } else {
            // Only the last stop is compared, so earlier stops, if the engine makes them between
            // plays, do not matter to this test.
            QCOMPARE(rig.backend.stops().last(), silencedAt);
            QVERIFY(rig.backend.playing().isEmpty());
            // Nothing is left to fire until the alert closes.
            QVERIFY(!rig.clock.nextTimerIn().has_value());
        }
    }

    // Uses the real UserPreferences in place of the callback. Untouched preferences give Submarine
    // every 8 seconds; the changes made between the alerts must apply to the second one without a
    // new engine.
    void readsThePreferencesAtEachAlert()
    {
        IsolatedHome home;
        UserDefaults defaults(home.configHome() + QStringLiteral("/defaults.json"));
        NotificationHub hub;
        UserPreferences preferences(defaults, hub);
        ManualClock clock;
        FakeSoundBackend backend(clock);
        AudioEngine engine(backend, preferences, clock);

        engine.startAlerting();
        clock.advance(8s);
        QCOMPARE(backend.plays(QStringLiteral("Submarine")), seconds({0, 8}));
        engine.stop();

        preferences.setSoundName(QStringLiteral("Glass"));
        preferences.setRepeatIntervalSeconds(3);
        preferences.setMaxAlertSoundSeconds(4);
        engine.startAlerting();
        clock.advance(10s);
        // The second alert starts at 8 s on the shared clock. Interval 3 gives plays at 8 and 11,
        // and the cap of 4 ends it at 8 + 4 = 12, before the repeat due at 14.
        QCOMPARE(backend.plays(QStringLiteral("Glass")), seconds({8, 11}));
        QCOMPARE(backend.stops(QStringLiteral("Glass")).last(), qint64(12000));
    }

    // Starting again without a stop() must leave nothing of the earlier alert running, neither its
    // cap timer nor its repeats.
    void staleCapTimerDoesNothing()
    {
        Rig rig;
        rig.settings.repeatIntervalSeconds = 2;
        rig.settings.maxAlertSoundSeconds = 5;
        rig.engine.startAlerting();
        rig.clock.advance(3s);
        rig.engine.startAlerting(); // a newer alert: its own cap ends at 8 s
        // Drops the plays at 0, 2 and 3, so that what follows belongs to the newer alert alone.
        rig.backend.clear();
        rig.clock.advance(3s); // past the first alert's cap
        // The clock is at 6 s. The newer alert began at 3 and repeats at 5; a surviving first loop
        // would have added plays at 4 and 6, and its cap at 5 would have silenced the sound.
        QCOMPARE(rig.backend.plays(), seconds({5}));
        QVERIFY(rig.backend.playing().contains(QStringLiteral("Submarine")));
        rig.clock.advance(2s);
        QCOMPARE(rig.backend.stops().last(), qint64(8000));
        QVERIFY(rig.backend.playing().isEmpty());
    }

    // The generation number rises when an alert starts and by exactly one when it stops. Checking
    // it together with the timer count shows that stop() both marks the alert as over and leaves
    // no timer behind.
    void stopEndsTheLoopMidPlay()
    {
        Rig rig;
        const qint64 before = rig.engine.alertGeneration();
        rig.engine.startAlerting();
        QVERIFY(rig.engine.alertGeneration() > before);
        rig.clock.advance(500ms);
        QVERIFY(rig.backend.playing().contains(QStringLiteral("Submarine")));

        const qint64 alerting = rig.engine.alertGeneration();
        rig.engine.stop();
        QCOMPARE(rig.engine.alertGeneration(), alerting + 1);
        QVERIFY(!rig.engine.isAlerting());
        QVERIFY(rig.backend.playing().isEmpty());
        QCOMPARE(rig.clock.activeTimerCount(), 0);
        // Far longer than any repeat or cap in use here, so a repeat that outlived stop() would
        // show up as a second play.
        rig.clock.advance(600s);
        QCOMPARE(rig.backend.plays(), seconds({0}));
    }

    // The name is read at each start, so the engine must not keep using the sound it loaded for
    // the previous alert. Submarine's single play is the one from the first alert.
    void alertUsesTheSoundChosenSinceTheLastAlert()
    {
        Rig rig;
        rig.engine.startAlerting();
        rig.engine.stop();
        rig.settings.soundName = QStringLiteral("Glass");
        rig.engine.startAlerting();
        QCOMPARE(rig.backend.plays(QStringLiteral("Glass")).size(), 1);
        QCOMPARE(rig.backend.plays(QStringLiteral("Submarine")).size(), 1);
    }

    // The fallback order is the chosen sound, then Submarine, then Sosumi, then silence. Names are
    // matched with their case, so "glass" is as unknown as "Klaxon".
    void unavailableSoundFallsBack_data()
    {
        QTest::addColumn<QString>("soundName");
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<QString>("played"); // empty: silent

        QTest::newRow("unknown name") << QStringLiteral("Klaxon") << QStringList() << "Submarine";
        QTest::newRow("names are exact") << QStringLiteral("glass") << QStringList() << "Submarine";
        QTest::newRow("custom file never imported")
            << QStringLiteral("custom:Gone.wav") << QStringList() << "Submarine";
        QTest::newRow("backend refuses the choice")
            << QStringLiteral("Glass") << QStringList {"Glass"} << "Submarine";
        QTest::newRow("then Sosumi")
            << QStringLiteral("Glass") << QStringList {"Glass", "Submarine"} << "Sosumi";
        QTest::newRow("else silence")
            << QStringLiteral("Glass") << QStringList {"Glass", "Submarine", "Sosumi"} << "";
    }

    void unavailableSoundFallsBack()
    {
        QFETCH(QString, soundName);
        QFETCH(QStringList, refused);
        QFETCH(QString, played);

        // Set up before the engine, so that custom names are looked up in an empty home and not in
        // that of the user running the tests.
        IsolatedHome home;
        Rig rig;
        rig.backend.refused = QSet<QString>(refused.begin(), refused.end());
        rig.settings.soundName = soundName;
        rig.engine.startAlerting();
        rig.clock.advance(8s);
        if (played.isEmpty()) {
            QVERIFY(rig.backend.plays().isEmpty());
            // Silence does not end the alert; it still has to be closed with stop().
            QVERIFY(rig.engine.isAlerting());
        } else {
            QCOMPARE(rig.backend.plays(played), seconds({0, 8}));
            // Both plays belong to the fallback, so a refused sound leaves no play in the record
            // and the fallback also serves the repeat at 8 s.
            QCOMPARE(rig.backend.plays().size(), 2);
        }
    }

    // A file that exists but holds no sound the backend can decode is found
    // out at load or only once played; either way the alert still sounds.
    void undecodableSoundFallsBack_data()
    {
        QTest::addColumn<QStringList>("undecodable");
        QTest::addColumn<QStringList>("failWhenPlayed");
        QTest::addColumn<QStringList>("plays");
        QTest::addColumn<QStringList>("lines");

        const QString toSubmarine = "Sound custom:Chime.wav unavailable, trying Submarine";
        const QString toSosumi = "Sound Submarine unavailable, trying Sosumi";
        QTest::newRow("known at load")
            << QStringList {"Chime"} << QStringList()
            << QStringList {"play Submarine@0", "play Submarine@8000"} << QStringList {toSubmarine};
        QTest::newRow("known at the first play")
            << QStringList() << QStringList {"Chime"}
            << QStringList {"play Chime@0", "play Submarine@0", "play Submarine@8000"}
            << QStringList {toSubmarine};
        QTest::newRow("Submarine cannot be decoded either")
            << QStringList {"Chime"} << QStringList {"Submarine"}
            << QStringList {"play Submarine@0", "play Sosumi@0", "play Sosumi@8000"}
            << QStringList {toSubmarine, toSosumi};
        QTest::newRow("nothing can be decoded")
            << QStringList {"Chime", "Submarine"} << QStringList {"Sosumi"}
            << QStringList {"play Sosumi@0"}
            << QStringList {toSubmarine, toSosumi,
                            "No alert sound can be played; alerts are silent"};
    }

    void undecodableSoundFallsBack()
    {
        QFETCH(QStringList, undecodable);
        QFETCH(QStringList, failWhenPlayed);
        QFETCH(QStringList, plays);
        QFETCH(QStringList, lines);

        IsolatedHome home;
        writeFile(SoundLibrary::customSoundsDir() + QStringLiteral("/Chime.wav"));
        Rig rig;
        rig.backend.undecodable = QSet<QString>(undecodable.begin(), undecodable.end());
        rig.settings.soundName = QStringLiteral("custom:Chime.wav");
        LogCapture log;
        rig.engine.startAlerting();
        // The clock has not moved yet, so each replacement is expected at 0 ms, at once and not at
        // the next repeat. The order of the names matters, since a sound can fail only after it
        // has been played.
        for (const QString &name : std::as_const(failWhenPlayed))
            rig.backend.fail(name);
        rig.clock.advance(8s);
        // The backend's log holds loads as well, so only the plays are kept.
        QCOMPARE(rig.backend.log().filter(QRegularExpression(QStringLiteral("^play "))), plays);
        // An exact match means each step down the chain is logged once, although the sound repeats
        // at 8 s.
        QCOMPARE(log.messages(QStringLiteral("AudioEngine")), lines);
        QVERIFY(rig.engine.isAlerting());

        // A failure that arrives once the alert has closed plays nothing.
        rig.engine.stop();
        rig.backend.clear();
        rig.backend.fail(QStringLiteral("Submarine"));
        rig.backend.fail(QStringLiteral("Sosumi"));
        QVERIFY(rig.backend.plays().isEmpty());
    }

    // The first alert plays the file, so the engine has already loaded it when it is deleted. The
    // next alert must look for the file again and not reuse that earlier load. Both plays are at 0
    // because the clock never moves.
    void deletedCustomSoundFallsBackAtTheNextAlert()
    {
        IsolatedHome home;
        Rig rig;
        writeFile(SoundLibrary::customSoundsDir() + QStringLiteral("/Chime.wav"));
        rig.settings.soundName = QStringLiteral("custom:Chime.wav");
        rig.engine.startAlerting();
        QCOMPARE(rig.backend.plays(QStringLiteral("Chime")), seconds({0}));
        rig.engine.stop();

        QVERIFY(SoundLibrary::deleteSound(QStringLiteral("Chime.wav")).ok());
        rig.engine.startAlerting();
        QCOMPARE(rig.backend.plays(QStringLiteral("Submarine")), seconds({0}));
    }

    // The sound name is a synced setting: what follows "custom:" is one file
    // name in the sounds folder and nothing else is ever read.
    void customNameIsOneFileInTheSoundsFolder_data()
    {
        QTest::addColumn<QString>("soundName");
        QTest::newRow("parent folder") << QStringLiteral("custom:../Outside.wav");
        QTest::newRow("subfolder") << QStringLiteral("custom:Nested/Inner.wav");
        // %1 stands for the full path of a file that exists only once the test has created its
        // home, so the test fills it in.
        QTest::newRow("absolute path") << QStringLiteral("custom:%1");
        QTest::newRow("empty") << QStringLiteral("custom:");
        QTest::newRow("dot dot") << QStringLiteral("custom:..");
    }

    void customNameIsOneFileInTheSoundsFolder()
    {
        QFETCH(QString, soundName);
        IsolatedHome home;
        const QString sounds = SoundLibrary::customSoundsDir();
        // The files outside the folder and in the subfolder really exist. A name is thus rejected
        // for its form and not merely because nothing was found.
        const QString outside = sounds + QStringLiteral("/../Outside.wav");
        writeFile(outside);
        writeFile(sounds + QStringLiteral("/Nested/Inner.wav"));
        soundName.replace(QStringLiteral("%1"), QFileInfo(outside).absoluteFilePath());

        QVERIFY(!AudioEngine::sourceOf(soundName).has_value());
        Rig rig;
        rig.settings.soundName = soundName;
        rig.engine.startAlerting();
        rig.engine.preview(soundName);
        // Two loads of Submarine and nothing more: preview() of a rejected name loads no file and,
        // unlike an alert, has no fallback.
        QCOMPARE(rig.backend.loads(),
                 QStringList({"load Submarine", "load Submarine"})); // construction, alert
        QCOMPARE(rig.backend.plays(QStringLiteral("Submarine")), seconds({0}));
    }

    // A custom name, spaces included, maps to a local file URL and a plain name to the system
    // sound's URL. A well-formed custom name without a file gives no source.
    void sourcesOfSoundNames()
    {
        IsolatedHome home;
        writeFile(SoundLibrary::customSoundsDir() + QStringLiteral("/My Tone.mp3"));
        QCOMPARE(AudioEngine::sourceOf(QStringLiteral("custom:My Tone.mp3")),
                 std::optional(QUrl::fromLocalFile(SoundLibrary::customSoundsDir()
                                                   + QStringLiteral("/My Tone.mp3"))));
        QCOMPARE(AudioEngine::sourceOf(QStringLiteral("Tink")),
                 SystemSounds::url(QStringLiteral("Tink")));
        QVERIFY(!AudioEngine::sourceOf(QStringLiteral("custom:Missing.mp3")));
    }

    // Previews and the alert sound are independent, but there is one preview at a time: Hero at 2
    // s ends Glass from 1 s. The alert keeps its own rhythm of 0, 4 and 8 throughout.
    void previewPlaysOnceWithoutDisturbingTheAlert()
    {
        Rig rig;
        rig.settings.repeatIntervalSeconds = 4;
        rig.engine.startAlerting();
        rig.clock.advance(1s);
        rig.engine.preview(QStringLiteral("Glass"));
        rig.clock.advance(1s);
        rig.engine.preview(QStringLiteral("Hero"));
        QVERIFY(!rig.backend.playing().contains(QStringLiteral("Glass")));
        QVERIFY(rig.backend.playing().contains(QStringLiteral("Hero")));
        rig.clock.advance(6s);
        QCOMPARE(rig.backend.plays(QStringLiteral("Submarine")), seconds({0, 4, 8}));
        QCOMPARE(rig.backend.plays(QStringLiteral("Glass")), seconds({1}));
        QCOMPARE(rig.backend.plays(QStringLiteral("Hero")), seconds({2}));

        // An unknown name previews nothing, with no fallback, and still ends the
        // previous preview.
        rig.engine.preview(QStringLiteral("Klaxon"));
        QVERIFY(!rig.backend.playing().contains(QStringLiteral("Hero")));
        // Three alert plays plus two previews; Klaxon added none.
        QCOMPARE(rig.backend.plays().size(), 5);

        rig.engine.stop();
        rig.engine.preview(QStringLiteral("Pop"));
        QCOMPARE(rig.clock.activeTimerCount(), 0);
        QVERIFY(!rig.engine.isAlerting());
    }
};

// Runs with a QCoreApplication and needs no display. The moc file is included below because a
// class with Q_OBJECT is defined in this source file itself.
QTEST_GUILESS_MAIN(TestAudioEngine)
#include "tst_AudioEngine.moc"
