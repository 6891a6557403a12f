#include "alerts/SystemSounds.h"
#include "platform/sound/ui/QtSoundBackend.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quenrow;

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
        for (auto *sound : {tone.get(), file.get(), missing.get()}) {
            sound->play();
            sound->play();
        }
        QTest::qWait(500);
        for (auto *sound : {tone.get(), file.get(), missing.get()})
            sound->stop();
    }

private:
    QTemporaryDir m_files;
};

QTEST_MAIN(TestQtSoundBackendWithoutServer)
#include "tst_QtSoundBackendWithoutServer.moc"
