#include "LogCapture.h"
#include "alerts/SystemSounds.h"
#include "platform/sound/ui/QtSoundBackend.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;

// With no sound server to reach, sounds still load and playing them does
// nothing: an alert without sound must not stall or crash the program.
class TestQtSoundBackendWithoutServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        qputenv("PULSE_SERVER",
                (QStringLiteral("unix:") + m_files.filePath(QStringLiteral("none"))).toUtf8());
    }

    void playingFailsQuietly()
    {
        QtSoundBackend backend;
        const QString imported = m_files.filePath(QStringLiteral("Imported.wav"));
        QVERIFY(QFile::copy(SystemSounds::resourcePath(QStringLiteral("Ping")), imported));
        auto tone = backend.load(*SystemSounds::url(QStringLiteral("Submarine")));
        auto file = backend.load(QUrl::fromLocalFile(imported));
        auto missing = backend.load(QUrl::fromLocalFile(m_files.filePath(QStringLiteral("x.wav"))));
        QVERIFY(tone && file && missing);
        const LogCapture log;
        for (auto *sound : {tone.get(), file.get(), missing.get()}) {
            sound->play();
            sound->play();
        }
        // Each sound says once that it has nowhere to play, and plays nothing.
        QCOMPARE(log.messages(QStringLiteral("Sound"))
                     .count(QStringLiteral("No audio output device; sounds are not played")),
                 3);
        // Loading goes on without a server: the built-in tone is decoded, the
        // missing file is found out.
        QTRY_COMPARE(tone->state(), SoundBackend::Sound::State::loaded);
        QTRY_COMPARE(missing->state(), SoundBackend::Sound::State::failed);
        for (auto *sound : {tone.get(), file.get(), missing.get()})
            sound->stop();
    }

private:
    QTemporaryDir m_files;
};

QTEST_MAIN(TestQtSoundBackendWithoutServer)
#include "tst_QtSoundBackendWithoutServer.moc"
