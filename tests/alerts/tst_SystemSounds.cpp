/*
 * Checks the built-in tones as raw bytes: it opens each resource, reads the WAV header at fixed
 * offsets, scans the samples for length and loudness, and hashes the file to show that no two
 * tones are alike. The fixed offsets work because the test also requires the plain 44-byte header,
 * with the sample data directly after the format block and running to the end of the file.
 */
#include "alerts/SystemSounds.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTest>
#include <QtEndian>

#include <cmath>

using namespace quenrow;

class TestSystemSounds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void namesAreTheFamiliarOnesInPickerOrder()
    {
        QCOMPARE(SystemSounds::all(),
                 QStringList({"Basso", "Blow", "Bottle", "Frog", "Funk", "Glass", "Hero", "Morse",
                              "Ping", "Pop", "Purr", "Sosumi", "Submarine", "Tink"}));
        // A name must match in full and in the same case. Path parts and an empty name give no
        // URL.
        QVERIFY(!SystemSounds::url(QStringLiteral("submarine")));
        QVERIFY(!SystemSounds::url(QStringLiteral("../Submarine")));
        QVERIFY(!SystemSounds::url(QString()));
    }

    // Every built-in tone is a short, audible 16-bit PCM WAV of its own.
    void everyToneIsItsOwnPlayableWav()
    {
        QSet<QByteArray> digests;
        for (const QString &name : SystemSounds::all()) {
            const auto url = SystemSounds::url(name);
            QVERIFY2(url, qPrintable(name));
            QCOMPARE(url->scheme(), QStringLiteral("qrc"));
            QFile file(SystemSounds::resourcePath(name));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
            const QByteArray bytes = file.readAll();

            // This guards the reads below, which go up to byte 43 without further checks.
            QVERIFY(bytes.size() > 44);
            QCOMPARE(bytes.left(4), QByteArray("RIFF"));
            QCOMPARE(bytes.mid(8, 8), QByteArray("WAVEfmt "));
            const auto *header = reinterpret_cast<const uchar *>(bytes.constData());
            QCOMPARE(qFromLittleEndian<quint16>(header + 20), quint16(1)); // PCM
            QCOMPARE(qFromLittleEndian<quint16>(header + 22), quint16(1)); // mono
            QCOMPARE(qFromLittleEndian<quint32>(header + 24), quint32(48000));
            QCOMPARE(qFromLittleEndian<quint16>(header + 34), quint16(16));
            QCOMPARE(bytes.mid(36, 4), QByteArray("data"));
            const quint32 dataBytes = qFromLittleEndian<quint32>(header + 40);
            // No further block may follow the samples. The equality also keeps the sample loop
            // inside the buffer.
            QCOMPARE(qsizetype(dataBytes), bytes.size() - 44);

            // One mono sample takes two bytes, so 96000 bytes are 48000 samples or one second. The
            // limits allow 4800 to 72000 samples.
            const double seconds = dataBytes / 2 / 48000.0;
            QVERIFY2(seconds >= 0.1 && seconds <= 1.5, qPrintable(name));
            int peak = 0;
            // Samples are widened to int before abs(), because the magnitude of -32768 does not
            // fit in 16 bits. It becomes 32768 and fails the clipping check.
            for (quint32 i = 0; i < dataBytes / 2; ++i)
                peak =
                    std::max(peak, std::abs(int(qFromLittleEndian<qint16>(header + 44 + 2 * i))));
            QVERIFY2(peak > 16000 && peak < 32767, qPrintable(name)); // loud, not clipped

            digests.insert(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
        }
        QCOMPARE(digests.size(), SystemSounds::all().size());
    }
};

QTEST_GUILESS_MAIN(TestSystemSounds)
#include "tst_SystemSounds.moc"
