/*
 * Records from the source "voice" until a block of samples peaks above 0.4 or ten seconds pass. A
 * connection or stream that cannot be opened also gives false.
 */
#include "VoiceFeed.h"

#include "capture/MicrophoneEngine.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseRecordStream.h"

#include <QTest>

#include <atomic>

namespace quenrow::test {

bool feedReachesVoice()
{
    auto connection = PulseConnection::open(PulseConnection::queryTimeout);
    if (!connection)
        return false;
    // The callback writes to this by reference, so it is declared before the stream and outlives
    // it.
    std::atomic<bool> heard = false;
    auto stream = PulseRecordStream::open(
        **connection, {QStringLiteral("feed check"), QStringLiteral("voice"), true},
        {[&heard](std::span<const qint16> samples, double) {
             if (MicrophoneEngine::peakAmplitude(samples, 1) > 0.4f)
                 heard = true;
         },
         {}},
        PulseConnection::queryTimeout);
    if (stream) {
        heard = QTest::qWaitFor([&heard] { return heard.load(); }, 10000);
        (*stream)->close();
    }
    (*connection)->close();
    return heard;
}

} // namespace quenrow::test
