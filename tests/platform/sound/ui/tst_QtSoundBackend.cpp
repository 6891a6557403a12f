/*
 * Runs the Qt sound backend against a private PulseAudio server and checks both what is heard and
 * what happens when a file holds no sound. Playback is observed from outside, by counting the
 * streams at the server. The server, the backend and a folder of sample files are shared by all
 * tests, so a test that counts streams first waits until earlier ones are gone. For the alert
 * tests a wrapper sits between the audio engine and the real backend, to hide chosen tones and
 * note what was played.
 */
#include "IsolatedHome.h"
#include "LogCapture.h"
#include "PulseAudioServer.h"
#include "alerts/AudioEngine.h"
#include "alerts/SoundLibrary.h"
#include "alerts/SystemSounds.h"
#include "base/ManualClock.h"
#include "platform/sound/ui/QtSoundBackend.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// The real backend, except that it can be told a built-in tone is missing;
// remembers which sources were played.
class SeamBackend : public SoundBackend
{
public:
    // Keeps a reference, so the real backend must outlive this one.
    explicit SeamBackend(SoundBackend &real)
        : m_real(real)
    { }

    std::unique_ptr<Sound> load(const QUrl &source) override
    {
        // The file name without its folder and last suffix: "Broken.wav" gives "Broken". The names
        // in missing and played have this form.
        const QString name = QFileInfo(source.path()).completeBaseName();
        if (missing.contains(name))
            return nullptr;
        auto sound = m_real.load(source);
        if (!sound)
            return nullptr;
        // The wrapper writes into this object's played list by reference, so sounds must not
        // outlive the backend that made them.
        return std::make_unique<Recorded>(std::move(sound), name, played);
    }

    QStringList missing;
    QStringList played;

private:
    // Forwards to the real sound, failure included.
    class Recorded : public Sound
    {
    public:
        Recorded(std::unique_ptr<Sound> real, QString name, QStringList &played)
            : m_real(std::move(real))
            , m_name(std::move(name))
            , m_played(played)
        {
            // The real sound may have loaded or failed before it was wrapped, and the callback set
            // below would not report that again. Its present state is therefore copied first.
            if (m_real->state() == State::failed)
                setFailed();
            else if (m_real->state() == State::loaded)
                setLoaded();
            // Capturing this is sound because the wrapper owns the real sound, and the callback
            // goes away with it.
            m_real->onFailed = [this] { setFailed(); };
        }
        void play() override
        {
            // Noted before the real sound starts, so the list shows what was asked for, not what
            // became audible.
            m_played << m_name;
            m_real->play();
        }
        void stop() override { m_real->stop(); }

    private:
        std::unique_ptr<Sound> m_real;
        QString m_name;
        QStringList &m_played;
    };

    SoundBackend &m_real;
};

QByteArray builtInTone(const QString &name)
{
    QFile file(SystemSounds::resourcePath(name));
    // qFatal ends the program, so a missing tone cannot pass for an empty one in the rows built
    // from it.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no built-in tone %s", qPrintable(name));
    return file.readAll();
}

} // namespace

// Plays into a private PulseAudio server's null sink and watches the streams
// that appear there.
class TestQtSoundBackend : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The server is running before the backend is created, and cleanupTestCase() stops it only
        // after the backend is gone.
        m_server = std::make_unique<PulseAudioServer>();
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorText()));
        m_backend = std::make_unique<QtSoundBackend>();
        QVERIFY(m_files.isValid());

        // The same tone as an imported WAV and, converted, as an AIFF file.
        const QString wav = m_files.filePath(QStringLiteral("Imported.wav"));
        QVERIFY(QFile::copy(SystemSounds::resourcePath(QStringLiteral("Glass")), wav));
        // sox picks the output format from the .aiff suffix. A program that cannot be started
        // gives a negative result, so that fails the comparison too.
        QCOMPARE(QProcess::execute(QStringLiteral("sox"),
                                   {wav, m_files.filePath(QStringLiteral("Imported.aiff"))}),
                 0);
    }

    void cleanupTestCase()
    {
        m_backend.reset();
        m_server.reset();
    }

    void soundReachesTheSoundServer_data()
    {
        QTest::addColumn<QUrl>("source");
        QTest::newRow("built-in tone") << *SystemSounds::url(QStringLiteral("Submarine"));
        QTest::newRow("imported wav")
            << QUrl::fromLocalFile(m_files.filePath(QStringLiteral("Imported.wav")));
        QTest::newRow("imported aiff")
            << QUrl::fromLocalFile(m_files.filePath(QStringLiteral("Imported.aiff")));
    }

    void soundReachesTheSoundServer()
    {
        QFETCH(QUrl, source);
        // A stream left from the previous row would satisfy the check for more than zero below, so
        // the count has to drop to zero first.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->sinkInputCount(), 0, 10000);
        auto sound = m_backend->load(source);
        QVERIFY(sound);
        sound->play();
        QTRY_VERIFY_WITH_TIMEOUT(m_server->sinkInputCount() > 0, 10000);
        sound->stop();
        sound.reset();
    }

    void fileThatHoldsNoSoundFails_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("fails");
        const QByteArray tone = builtInTone(QStringLiteral("Glass"));
        QTest::newRow("whole wav") << tone << false;
        // The header of a plain PCM WAV file takes 44 bytes, so 30 bytes end inside the format
        // description, before any samples.
        QTest::newRow("wav cut inside its header") << tone.left(30) << true;
        QTest::newRow("text named .wav") << QByteArray("Agenda: budget, hiring\n") << true;
        QTest::newRow("empty file") << QByteArray() << true;
    }

    void fileThatHoldsNoSoundFails()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, fails);
        const QString path = m_files.filePath(QStringLiteral("Probe.wav"));
        QFile file(path);
        // All rows write to the same path, so the previous row's content has to be removed, above
        // all for the empty file.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        auto sound = m_backend->load(QUrl::fromLocalFile(path));
        // A file without sound still yields an object; the failure is reported later through its
        // state and onFailed.
        QVERIFY(sound);
        bool failed = false;
        // Set after load() has returned, so the comparison at the end also requires that the
        // failure is not announced during load() itself.
        sound->onFailed = [&failed] { failed = true; };
        QTRY_VERIFY_WITH_TIMEOUT(sound->state() != SoundBackend::Sound::State::loading, 10000);
        QCOMPARE(sound->state() == SoundBackend::Sound::State::failed, fails);
        // The callback must agree with the state: called for a failure, silent for the whole file.
        QCOMPARE(failed, fails);
    }

    void alertFallsBackFromAFileThatHoldsNoSound_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("missing");
        QTest::addColumn<QString>("expected");
        const QByteArray truncated = builtInTone(QStringLiteral("Glass")).left(30);
        const QByteArray text = "Remember to bring the slides.\n";
        QTest::newRow("truncated wav") << truncated << QStringList() << "Submarine";
        QTest::newRow("text named .wav") << text << QStringList() << "Submarine";
        // Two steps of fallback: Broken.wav fails while loading, Submarine gives no sound object
        // at all, and Sosumi is played.
        QTest::newRow("truncated wav, Submarine missing")
            << truncated << QStringList {"Submarine"} << "Sosumi";
        QTest::newRow("text named .wav, Submarine missing")
            << text << QStringList {"Submarine"} << "Sosumi";
    }

    void alertFallsBackFromAFileThatHoldsNoSound()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, missing);
        QFETCH(QString, expected);
        IsolatedHome home;
        QFile file(SoundLibrary::customSoundsDir() + QStringLiteral("/Broken.wav"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        // Declared before the engine, as the clock is, so both are still there when the engine is
        // destroyed at the end of the function.
        SeamBackend backend(*m_backend);
        backend.missing = missing;
        ManualClock clock;
        AudioEngine engine(
            backend, [] { return AudioEngine::Settings {QStringLiteral("custom:Broken.wav")}; },
            clock);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->sinkInputCount(), 0, 10000);
        LogCapture log;
        engine.startAlerting();
        // The alert of this moment sounds, with the fallback.
        QTRY_VERIFY_WITH_TIMEOUT(!backend.played.isEmpty() && backend.played.last() == expected,
                                 10000);
        // The played list records only the request; a stream at the server shows that the fallback
        // really sounds.
        QTRY_VERIFY_WITH_TIMEOUT(m_server->sinkInputCount() > 0, 10000);
        QVERIFY(
            log.contains(QStringLiteral("AudioEngine"),
                         QStringLiteral("Sound custom:Broken.wav unavailable, trying Submarine")));
        // Compares two truth values, so the second message must appear in the rows that expect
        // Sosumi and must be absent in those that stop at Submarine.
        QCOMPARE(log.contains(QStringLiteral("AudioEngine"),
                              QStringLiteral("Sound Submarine unavailable, trying Sosumi")),
                 expected == u"Sosumi");
        engine.stop();
    }

    void onlyLocalFilesAndResourcesLoad()
    {
        // A source of the wrong kind is refused at once with a null pointer, unlike an unreadable
        // local file, which gives an object that fails.
        QVERIFY(!m_backend->load(QUrl(QStringLiteral("https://example.com/tone.wav"))));
        QVERIFY(!m_backend->load(QUrl()));
    }

private:
    std::unique_ptr<PulseAudioServer> m_server;
    std::unique_ptr<QtSoundBackend> m_backend;
    QTemporaryDir m_files;
};

QTEST_MAIN(TestQtSoundBackend)
#include "tst_QtSoundBackend.moc"
