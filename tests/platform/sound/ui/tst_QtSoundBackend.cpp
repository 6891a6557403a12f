#include "PulseAudioServer.h"
#include "audio/SystemSounds.h"
#include "platform/sound/ui/QtSoundBackend.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quenrow;
using namespace quenrow::test;

// Plays into a private PulseAudio server's null sink and watches the streams
// that appear there.
class TestQtSoundBackend : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_server = std::make_unique<PulseAudioServer>();
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorText()));
        m_backend = std::make_unique<QtSoundBackend>();
        QVERIFY(m_files.isValid());

        // The same tone as an imported WAV and, converted, as an AIFF file.
        const QString wav = m_files.filePath(QStringLiteral("Imported.wav"));
        QVERIFY(QFile::copy(SystemSounds::resourcePath(QStringLiteral("Glass")), wav));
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
        QTRY_COMPARE_WITH_TIMEOUT(m_server->sinkInputCount(), 0, 10000);
        auto sound = m_backend->load(source);
        QVERIFY(sound);
        sound->play();
        QTRY_VERIFY_WITH_TIMEOUT(m_server->sinkInputCount() > 0, 10000);
        sound->stop();
        sound.reset();
    }

    void onlyLocalFilesAndResourcesLoad()
    {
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
