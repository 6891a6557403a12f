/*
 * Builds small WAV files in memory and checks what AudioInput makes of them: mono float samples,
 * or an AudioUnreadable error. The helpers assemble the bytes field by field, the data functions
 * turn them into named rows, and the test functions parse one row at a time. A last test resamples
 * a sine tone and compares it with the formula.
 */
#include "speech/AudioInput.h"

#include <QTest>

#include <cmath>

using namespace quenrow::speech;

namespace {

// Takes the lowest byte first, so le(0x400000, 3) gives the bytes 00 00 40. Width must be at most
// 4, as the shift has to stay below the 32 bits of value.
QByteArray le(quint32 value, int width)
{
    QByteArray bytes(width, '\0');
    for (int i = 0; i < width; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xff);
    return bytes;
}

// A negative declaredDataSize means the true size; any other value is written as given, so a
// header can promise more data than follows. The samples start at byte 56, after the fmt and LIST
// chunks.
QByteArray wav(int format, int channels, int rate, int bits, const QByteArray &data,
               qint64 declaredDataSize = -1)
{
    const int block = channels * bits / 8;
    QByteArray fmt = le(format, 2) + le(channels, 2) + le(rate, 4) + le(rate * block, 4)
        + le(block, 2) + le(bits, 2);
    // The LIST chunk declares 3 bytes but takes up 4, so a parser that ignores the pad byte misses
    // the data chunk. The explicit length 4 keeps the final zero in the array.
    QByteArray body = "WAVE" + QByteArray("fmt ") + le(fmt.size(), 4) + fmt + "LIST" + le(3, 4)
        + QByteArray("abc\0", 4) // odd-sized chunk, padded
        + "data" + le(declaredDataSize < 0 ? data.size() : declaredDataSize, 4) + data;
    return "RIFF" + le(body.size(), 4) + body;
}

QByteArray int16s(std::initializer_list<int> values)
{
    QByteArray data;
    for (int value : values)
        data += le(quint32(qint16(value)) & 0xffff, 2);
    return data;
}

// The span borrows the array's memory, so the array must outlive it unchanged.
std::span<const std::byte> bytesOf(const QByteArray &data)
{
    return {reinterpret_cast<const std::byte *>(data.constData()), std::size_t(data.size())};
}

} // namespace

class TestAudioInput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesSampleFormats_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QList<float>>("samples");
        QTest::newRow("16-bit mono")
            << wav(1, 1, 48000, 16, int16s({16384, -32768, 0})) << QList<float> {0.5f, -1.0f, 0.0f};
        // The first frame is (16384 + 0) / 2 = 8192, and 8192 / 32768 = 0.25.
        QTest::newRow("16-bit stereo is averaged")
            << wav(1, 2, 48000, 16, int16s({16384, 0, -16384, -16384}))
            << QList<float> {0.25f, -0.5f};
        // 0xc00000 has its top bit set, so it must be sign-extended from 24 bits: -4194304 /
        // 8388608 = -0.5.
        QTest::newRow("24-bit") << wav(1, 1, 16000, 24, le(0x400000, 3) + le(0xc00000, 3))
                                << QList<float> {0.5f, -0.5f};
        float values[] = {0.25f, -0.75f};
        QTest::newRow("float") << wav(3, 1, 16000, 32, QByteArray((const char *)values, 8))
                               << QList<float> {0.25f, -0.75f};
        // A recording cut off before its header was finished: read the whole frames there.
        QTest::newRow("data cut short") << wav(1, 1, 48000, 16, int16s({8192, 8192}) + "x", 1000)
                                        << QList<float> {0.25f, 0.25f};
    }

    void parsesSampleFormats()
    {
        QFETCH(QByteArray, file);
        QFETCH(QList<float>, samples);
        auto pcm = AudioInput::parseWav(bytesOf(file));
        QVERIFY2(pcm.ok(), pcm.ok() ? "" : pcm.error().description().c_str());
        QCOMPARE(QList<float>(pcm->samples.begin(), pcm->samples.end()), samples);
    }

    void rejectsWhatItCannotRead_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("not RIFF") << QByteArray("ID3\x03 some mp3 bytes");
        QTest::newRow("header only") << QByteArray("RIFF\x04\0\0\0WAVE", 12);
        QTest::newRow("8-bit") << wav(1, 1, 8000, 8, "abc");
        QTest::newRow("A-law") << wav(6, 1, 8000, 8, "abc");
        QTest::newRow("no channels") << wav(1, 0, 16000, 16, int16s({1}));
        // The fmt contents start at byte 20, so a cut at 30 leaves 10 of their 16 bytes.
        QTest::newRow("truncated format chunk") << wav(1, 1, 16000, 16, {}).left(30);
        // Ends with the odd LIST chunk, its pad byte and the data chunk cut off.
        QTest::newRow("odd last chunk, no data") << wav(1, 1, 16000, 16, {}).left(47);
    }

    void rejectsWhatItCannotRead()
    {
        QFETCH(QByteArray, file);
        auto pcm = AudioInput::parseWav(bytesOf(file));
        QVERIFY(!pcm.ok());
        QCOMPARE(pcm.error().code, SpeechErrorCode::AudioUnreadable);
    }

    void resamplesToTheModelRate()
    {
        // 1 kHz at 48 kHz keeps its frequency and level at 16 kHz.
        std::vector<float> tone(48000);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.5f * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0);
        auto resampled = AudioInput::resample(tone, 48000, 16000);
        QVERIFY(resampled.ok());
        QCOMPARE(resampled->size(), std::size_t(16000));
        double error = 0.0;
        // Skips the ends, where a filter lacks neighbours on one side. A period is 16 samples, so
        // a shift of one sample would already give an error near 0.2.
        for (std::size_t i = 1000; i < 15000; ++i)
            error = std::max(
                error, std::abs(resampled.value()[i] - 0.5 * std::sin(2.0 * M_PI * i / 16.0)));
        QVERIFY2(error < 1e-3, QByteArray::number(error));
    }
};

QTEST_GUILESS_MAIN(TestAudioInput)
#include "tst_AudioInput.moc"
