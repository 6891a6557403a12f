/*
 * Checks the parts of microphone capture that need no device, by calling policy functions and the
 * engine's static functions with plain values. The format, identity and error tests compare input
 * with output. The peak and sink tests go through fanOut(), which both raises the held peak and
 * hands the buffer to the registered sinks. The peak and the sink list belong to no object and
 * outlive a test, so a test clears the peak before measuring and removes the sinks it added.
 */
#include "capture/MicDeviceIdentityPolicy.h"
#include "capture/MicInputFormatPolicy.h"
#include "capture/MicStartError.h"
#include "capture/MicrophoneEngine.h"

#include <QScopeGuard>
#include <QTest>

#include <limits>

using namespace quenrow;

namespace {

// Two buffers built here from equal samples compare equal, which the sink tests rely on when they
// check what arrived.
PcmBuffer mono(std::vector<qint16> samples)
{
    return {PcmFormat::canonical(), std::move(samples)};
}

} // namespace

// What the microphone engine decides from plain values: formats, device
// identity, errors, the level peak and the sink fan-out.
class TestMicEngineLogic : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs the slot without the _data suffix once for each row added here.
    void sourceFormatMustBeUsable_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("usable");
        QTest::newRow("48 kHz stereo") << 48000.0 << 2 << true;
        // denorm_min() is the smallest double above 0, so the bound is "greater than 0" with no
        // minimum rate beyond that.
        QTest::newRow("smallest positive rate, one channel")
            << std::numeric_limits<double>::denorm_min() << 1 << true;
        QTest::newRow("no channels") << 48000.0 << 0 << false;
        QTest::newRow("negative channels") << 48000.0 << -1 << false;
        QTest::newRow("rate 0") << 0.0 << 1 << false;
        QTest::newRow("negative rate") << -44100.0 << 1 << false;
        QTest::newRow("infinite rate") << std::numeric_limits<double>::infinity() << 1 << false;
        // NaN compares false with every number, so a check written only as rate <= 0 would let it
        // through.
        QTest::newRow("rate not a number")
            << std::numeric_limits<double>::quiet_NaN() << 1 << false;
    }

    void sourceFormatMustBeUsable()
    {
        QFETCH(double, rate);
        QFETCH(int, channels);
        QFETCH(bool, usable);
        const auto result = MicInputFormatPolicy::validateSource(rate, channels);
        QCOMPARE(bool(result), usable);
        if (!usable)
            QCOMPARE(result.error(), MicInputFormatPolicy::ValidationError::unusableSourceFormat);
    }

    void pinnedDeviceMustMatchByNumberAndUid_data()
    {
        QTest::addColumn<std::optional<quint32>>("actualID");
        QTest::addColumn<std::optional<QString>>("actualUID");
        QTest::addColumn<bool>("matches");
        QTest::newRow("same device") << std::optional<quint32>(7)
                                     << std::optional<QString>(QStringLiteral("usb-mic")) << true;
        // The number 7 matches, but a UID that was not read counts as a mismatch, not as a
        // wildcard.
        QTest::newRow("UID not read")
            << std::optional<quint32>(7) << std::optional<QString>() << false;
        QTest::newRow("other number") << std::optional<quint32>(8)
                                      << std::optional<QString>(QStringLiteral("usb-mic")) << false;
        QTest::newRow("no device") << std::optional<quint32>() << std::optional<QString>() << false;
        QTest::newRow("UID in other letter case")
            << std::optional<quint32>(7) << std::optional<QString>(QStringLiteral("USB-mic"))
            << false;
    }

    void pinnedDeviceMustMatchByNumberAndUid()
    {
        QFETCH(std::optional<quint32>, actualID);
        QFETCH(std::optional<QString>, actualUID);
        QFETCH(bool, matches);
        // The requested device stays 7 and usb-mic; the rows vary only the device that was found.
        QCOMPARE(MicDeviceIdentityPolicy::matchesRequestedDevice(7, QStringLiteral("usb-mic"),
                                                                 actualID, actualUID),
                 matches);
    }

    void startErrorsReachTheUser_data()
    {
        QTest::addColumn<MicStartError>("error");
        // Qt Test stores a streamed string literal as a QString, so the plain literals below fit
        // this column.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("keepsRouteError");
        // This one is already a capture error, so it passes through without the "Microphone
        // capture failed" prefix.
        QTest::newRow("pinned device missing, unchanged")
            << MicStartError(AudioCaptureError::selectedMicrophoneUnavailable(QStringLiteral("x")))
            << "The selected microphone is not available (x). Reconnect it or choose another "
               "microphone in Quenrow Settings."
            << false;
        // The expected text is built from the route error's own description, so the row pins the
        // prefix and not the wording. Only here can the original error be read back from the
        // result.
        QTest::newRow("route error, wrapped")
            << MicStartError(MicRouteError::firstBufferTimedOut())
            << "Microphone capture failed: " + MicRouteError::firstBufferTimedOut().description()
            << true;
        QTest::newRow("sound server, its own words")
            << MicStartError(SoundServerError::noSuchEntity())
            << "Microphone capture failed: No such entity" << false;
        QTest::newRow("unusable format, generic words")
            << MicStartError(MicInputFormatPolicy::ValidationError::unusableSourceFormat)
            << "Microphone capture failed: The operation could not be completed "
               "(MicInputFormatPolicy error 0)."
            << false;
    }

    void startErrorsReachTheUser()
    {
        QFETCH(MicStartError, error);
        QFETCH(QString, text);
        QFETCH(bool, keepsRouteError);
        const AudioCaptureError reported = error.toCaptureError();
        QCOMPARE(reported.description(), text);
        QCOMPARE(reported.underlyingMicRouteError().has_value(), keepsRouteError);
    }

    void peakIsTheLoudestSampleOfChannelZero_data()
    {
        QTest::addColumn<QList<qint16>>("samples");
        QTest::addColumn<int>("channels");
        QTest::addColumn<float>("peak");
        // 32768 does not fit in qint16, so negating -32768 in that type is not possible; it is
        // capped at 32767, and 32767 / 32767 gives 1.0.
        QTest::newRow("full scale, -32768 counts as 32767")
            << QList<qint16> {0, -32768} << 1 << 1.0f;
        QTest::newRow("quiet") << QList<qint16> {100, -200} << 1 << 200.0f / 32767;
        QTest::newRow("empty") << QList<qint16> {} << 1 << 0.0f;
        // Samples are interleaved: the frames are (100, -32768) and (-200, 32767). Channel 0 holds
        // 100 and -200, so the full-scale samples of channel 1 must not count.
        QTest::newRow("channel 0 only")
            << QList<qint16> {100, -32768, -200, 32767} << 2 << 200.0f / 32767;
        // A channel count of 0 gives silence, although there is a sample; used as a step between
        // frames it would never advance.
        QTest::newRow("no channels") << QList<qint16> {100} << 0 << 0.0f;
    }

    void peakIsTheLoudestSampleOfChannelZero()
    {
        QFETCH(QList<qint16>, samples);
        QFETCH(int, channels);
        QFETCH(float, peak);
        QCOMPARE(MicrophoneEngine::peakAmplitude(std::span<const qint16>(samples), channels), peak);
    }

    void floatPeakSkipsWhatIsNotANumber()
    {
        // The two-sample span leaves out 0.9, so after NaN is skipped the peak is |-0.5| = 0.5.
        // Float samples are not divided by 32767.
        const QList<float> samples {std::numeric_limits<float>::quiet_NaN(), -0.5f, 0.9f};
        QCOMPARE(MicrophoneEngine::peakAmplitude(std::span<const float>(samples.data(), 2), 1),
                 0.5f);
        // With three channels these samples are one frame, and its channel 0 is the NaN, so
        // nothing is left to measure.
        QCOMPARE(MicrophoneEngine::peakAmplitude(std::span<const float>(samples), 3), 0.0f);
        QCOMPARE(MicrophoneEngine::peakAmplitude(std::span<const float>(), 1), 0.0f);
    }

    void peakHoldsTheLoudestUntilConsumed()
    {
        // Drops any peak left over from earlier buffers, which would otherwise hide the one
        // measured here.
        MicrophoneEngine::consumeMicPeak();
        MicrophoneEngine::fanOut(mono({16384, 0}));
        MicrophoneEngine::fanOut(mono({-100}));
        // The quieter second buffer has not lowered the peak. Reading it also resets it, so the
        // next read gives 0.
        QCOMPARE(MicrophoneEngine::consumeMicPeak(), 16384.0f / 32767);
        QCOMPARE(MicrophoneEngine::consumeMicPeak(), 0.0f);
    }

    void sinksReceiveEveryBufferUntilRemoved()
    {
        QList<PcmBuffer> first;
        QList<PcmBuffer> second;
        const QUuid firstToken =
            MicrophoneEngine::addMicSink([&first](const PcmBuffer &buffer) { first << buffer; });
        const QUuid secondToken =
            MicrophoneEngine::addMicSink([&second](const PcmBuffer &buffer) { second << buffer; });
        // A failing QCOMPARE returns from the test at once, so removal must not depend on reaching
        // the end. The guard is declared after the lists and so runs before they are destroyed,
        // while the sinks still refer to them.
        const auto removeAll = qScopeGuard([&] {
            MicrophoneEngine::removeMicSink(firstToken);
            MicrophoneEngine::removeMicSink(secondToken);
        });
        QVERIFY(firstToken != secondToken);

        MicrophoneEngine::fanOut(mono({1, 2}));
        // An unknown token removes nothing: the next buffer still reaches both sinks. The guard
        // relies on this too, as it removes firstToken a second time.
        MicrophoneEngine::removeMicSink(QUuid::createUuid());
        MicrophoneEngine::fanOut(mono({3}));
        MicrophoneEngine::removeMicSink(firstToken);
        MicrophoneEngine::fanOut(mono({4}));

        QCOMPARE(first, (QList<PcmBuffer> {mono({1, 2}), mono({3})}));
        QCOMPARE(second, (QList<PcmBuffer> {mono({1, 2}), mono({3}), mono({4})}));
    }

    void sinkAddedDuringAFanOutWaitsForTheNextBuffer()
    {
        int laterCalls = 0;
        std::optional<QUuid> later;
        const QUuid adder = MicrophoneEngine::addMicSink([&](const PcmBuffer &) {
            // Adds the sink only once; a second one would overwrite the token that the guard
            // needs. Calling addMicSink() from inside a sink must work, so fanOut() cannot hold a
            // lock here that adding also waits for.
            if (!later)
                later = MicrophoneEngine::addMicSink([&](const PcmBuffer &) { ++laterCalls; });
        });
        const auto removeAll = qScopeGuard([&] {
            MicrophoneEngine::removeMicSink(adder);
            if (later)
                MicrophoneEngine::removeMicSink(*later);
        });
        MicrophoneEngine::fanOut(mono({1}));
        QCOMPARE(laterCalls, 0);
        MicrophoneEngine::fanOut(mono({2}));
        QCOMPARE(laterCalls, 1);
    }
};

// Needs no GUI or display. The moc output is included below because the Q_OBJECT class is defined
// in a .cpp file.
QTEST_GUILESS_MAIN(TestMicEngineLogic)
#include "tst_MicEngineLogic.moc"
