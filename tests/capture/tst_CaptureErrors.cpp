/*
 * Pins down the exact wording of the capture errors and how they wrap one another. A table pairs
 * each error with its full text and with whether it counts as a screen capture permission error.
 * Further tests look at the step from the outcome of a timed operation to an error snapshot, and
 * at getting a microphone route error back out of its wrapper. The texts are compared letter for
 * letter, so a change of wording has to be made here too.
 */
#include "capture/AudioCaptureError.h"
#include "capture/CaptureOperationError.h"
#include "capture/MicRouteError.h"

#include <QTest>

using namespace quenrow;

namespace {
// Stands for an error from the platform. The texts below show its description, while the domain
// and code matter where whole snapshots are compared.
const CaptureErrorSnapshot diskFull {QStringLiteral("NSPOSIXErrorDomain"), 28,
                                     QStringLiteral("No space left on device")};
}

class TestCaptureErrors : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void texts_data()
    {
        QTest::addColumn<AudioCaptureError>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("screenCapturePermission");

        // Wraps a route error as the service would report it, which puts "Microphone capture
        // failed: " in front of the route error's own text.
        const auto mic = [](const MicRouteError &error) {
            return AudioCaptureError::micEngineFailed(error);
        };
        // The identifier passed in appears in brackets, so the user can tell which device is
        // meant.
        QTest::newRow("selected microphone unavailable")
            << AudioCaptureError::selectedMicrophoneUnavailable(QStringLiteral("usb-mic-7"))
            << "The selected microphone is not available (usb-mic-7). Reconnect it or choose "
               "another microphone in Quenrow Settings."
            << false;
        // The text is built in two steps. The outcome and the phase name give "The sound server
        // setup/start timed out.", and the wrapper adds "System audio capture failed: ".
        QTest::newRow("stream failed, set-up timed out")
            << AudioCaptureError::systemAudioStreamFailed(captureOperationError(
                   BoundedCaptureOperationOutcome::timedOut(), QStringLiteral("setup/start")))
            << "System audio capture failed: The sound server setup/start timed out." << false;
        // A platform error keeps its own description. The phase name is left out and no full stop
        // is added.
        QTest::newRow("stream failed, platform error")
            << AudioCaptureError::systemAudioStreamFailed(captureOperationError(
                   BoundedCaptureOperationOutcome::failed(diskFull), QStringLiteral("start")))
            << "System audio capture failed: No space left on device" << false;
        // The phase name is left out for a cancelled operation as well.
        QTest::newRow("stream failed, recovery cancelled")
            << AudioCaptureError::systemAudioStreamFailed(
                   captureOperationError(BoundedCaptureOperationOutcome::cancelled(),
                                         QStringLiteral("recovery setup/start")))
            << "System audio capture failed: The operation was cancelled." << false;
        // The status is shown as a plain signed number.
        QTest::newRow("set device failed")
            << mic(MicRouteError::setDeviceFailed(-10851))
            << "Microphone capture failed: The selected microphone could not be bound (sound "
               "server -10851)."
            << false;
        QTest::newRow("read device failed with status")
            << mic(MicRouteError::readDeviceFailed(-50))
            << "Microphone capture failed: The active microphone could not be verified (sound "
               "server -50)."
            << false;
        // Without a status the word "unavailable" takes the place of the number, where the row
        // above shows -50.
        QTest::newRow("read device failed without status")
            << mic(MicRouteError::readDeviceFailed(std::nullopt))
            << "Microphone capture failed: The active microphone could not be verified (sound "
               "server unavailable)."
            << false;
        QTest::newRow("device mismatch without actual")
            << mic(MicRouteError::selectedDeviceMismatch(73, std::nullopt))
            << "Microphone capture failed: The selected microphone did not become active "
               "(requested 73, actual unavailable)."
            << false;
        // Device numbers are unsigned 32-bit values. Printed as signed ones they would read -1 and
        // -2147483648.
        QTest::newRow("device mismatch, unsigned numbers")
            << mic(MicRouteError::selectedDeviceMismatch(4294967295u, 2147483648u))
            << "Microphone capture failed: The selected microphone did not become active "
               "(requested 4294967295, actual 2147483648)."
            << false;
        QTest::newRow("audio unit unavailable")
            << mic(MicRouteError::audioUnitUnavailable())
            << "Microphone capture failed: The microphone audio unit could not be created."
            << false;
        QTest::newRow("first buffer timed out")
            << mic(MicRouteError::firstBufferTimedOut())
            << "Microphone capture failed: The microphone started but produced no audio "
               "buffers within one second."
            << false;
        QTest::newRow("configuration changed before commit")
            << mic(MicRouteError::configurationChangedBeforeCommit())
            << "Microphone capture failed: The microphone route changed before capture was "
               "ready."
            << false;
        // Just the last part of the path is shown, which keeps the user's folders out of the
        // message.
        QTest::newRow("file write failed names the file only")
            << AudioCaptureError::fileWriteFailed(
                   QStringLiteral("/home/ada/.local/share/rec/3F2A/mic.wav"), diskFull)
            << "Could not write mic.wav: No space left on device" << false;
        QTest::newRow("already recording") << AudioCaptureError::alreadyRecording()
                                           << "A recording is already in progress." << false;
        QTest::newRow("not recording")
            << AudioCaptureError::notRecording() << "No recording is in progress." << false;
        QTest::newRow("screen capture permission denied")
            << AudioCaptureError::screenCapturePermissionDenied()
            << "Screen Recording permission is required to capture the meeting's audio." << true;
        // This counts as a permission error although access was granted, because recording still
        // cannot start until the program is reopened.
        QTest::newRow("screen capture permission requires relaunch")
            << AudioCaptureError::screenCapturePermissionRequiresRelaunch()
            << "Screen Recording access was granted. Quit and reopen Quenrow before recording."
            << true;
        // False here: the flag is about screen capture, not about permissions in general.
        QTest::newRow("microphone permission denied")
            << AudioCaptureError::microphonePermissionDenied()
            << "Microphone permission is required to capture your voice." << false;
        QTest::newRow("no audio content")
            << AudioCaptureError::noAudioContentAvailable()
            << "The system reported no shareable audio content." << false;
    }

    void texts()
    {
        QFETCH(AudioCaptureError, error);
        QFETCH(QString, text);
        QFETCH(bool, screenCapturePermission);
        QCOMPARE(error.description(), text);
        QCOMPARE(error.isScreenCapturePermissionError(), screenCapturePermission);
    }

    void operationErrors()
    {
        const auto timedOut = captureOperationError(BoundedCaptureOperationOutcome::timedOut(),
                                                    QStringLiteral("start"));
        // A timeout has no platform error to pass on, so a snapshot is made up with its own
        // domain, the code -1 and a text naming the phase.
        QCOMPARE(timedOut,
                 (CaptureErrorSnapshot {QStringLiteral("Quenrow.SoundServer"), -1,
                                        QStringLiteral("The sound server start timed out.")}));
        // The platform's snapshot comes through unchanged, domain and code included, and the phase
        // name has no effect.
        QCOMPARE(captureOperationError(BoundedCaptureOperationOutcome::failed(diskFull),
                                       QStringLiteral("start")),
                 diskFull);
        // The outcome type that can carry a value, here an int, must give the same errors as the
        // plain one above.
        QCOMPARE(captureOperationError(BoundedAsyncCaptureAttemptOutcome<int>::timedOut(),
                                       QStringLiteral("recovery setup/start"))
                     .errorDescription(),
                 QStringLiteral("The sound server recovery setup/start timed out."));
        QCOMPARE(captureOperationError(BoundedAsyncCaptureAttemptOutcome<int>::failed(diskFull),
                                       QStringLiteral("setup/start")),
                 diskFull);
    }

    void wrappedRouteErrorStaysInspectable()
    {
        const auto error = AudioCaptureError::micEngineFailed(MicRouteError::readDeviceFailed(-50));
        // Checked first, since the lines below reach through the result.
        QVERIFY(error.underlyingMicRouteError());
        QCOMPARE(error.underlyingMicRouteError()->kind(), MicRouteError::Kind::readDeviceFailed);
        // The status stays available as a number, so callers need not take it from the text.
        QCOMPARE(error.underlyingMicRouteError()->status(), std::optional<std::int32_t>(-50));
        // A microphone failure made from a plain snapshot has no route error inside, and the
        // accessor then gives an empty result.
        QVERIFY(!AudioCaptureError::micEngineFailed(diskFull).underlyingMicRouteError());
    }
};

// Runs without a graphical application, so no display is needed.
QTEST_GUILESS_MAIN(TestCaptureErrors)
#include "tst_CaptureErrors.moc"
