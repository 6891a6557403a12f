/*
 * Starts the application in a fixed order: process-wide settings first, then the attempt to hand
 * the arguments to a running instance, then the display checks, and only then QApplication and the
 * objects that need it. A successful hand-off ends the process with 0, and a fatal startup error
 * prints a message and returns 1. Otherwise the delegate receives launch arguments, later
 * launches' arguments and termination signals through the event loop.
 */
#include "BuildInfo.h"
#include "app/LaunchMetrics.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "app/ui/AppDelegate.h"
#include "base/ControlCharacters.h"
#include "platform/display/ui/DisplayPlatform.h"
#include "platform/processes/HeapPolicy.h"
#include "platform/sound/ui/QtSoundBackend.h"

#include <QApplication>

#include <cstdio>
#include <optional>

int main(int argc, char *argv[])
{
    using namespace quenrow;
    LaunchMetrics::markStart();
    ControlCharacters::escapeLogMessages();
    HeapPolicy::keepFreedMemoryForReuse();

    QStringList arguments;
    // Collected by hand because the hand-off below runs before any QApplication exists.
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    const QString socketPath = SingleInstance::defaultSocketPath();
    const auto handedOff = SingleInstance::handOff(socketPath, arguments);
    if (!handedOff.ok()) {
        std::fprintf(stderr, "Quenrow: cannot start: %s\n", qPrintable(handedOff.error()));
        return 1;
    }
    if (handedOff.value())
        return 0;

    // These choices come before QApplication, which loads its platform plugin while being
    // constructed.
    DisplayPlatform::preferX11OnWayland();
    QtSoundBackend::chooseMediaBackend();
    auto displayProbe = std::make_optional(DisplayPlatform::probe());
    if (!displayProbe->unavailableReason.isEmpty()) {
        std::fprintf(stderr, "Quenrow: cannot start: %s\n",
                     qPrintable(displayProbe->unavailableReason));
        return 1;
    }

    QApplication app(argc, argv);
    displayProbe.reset();
    QApplication::setApplicationName(QString::fromLatin1(BuildInfo::productName));
    QApplication::setApplicationVersion(QString::fromLatin1(BuildInfo::version));
    QApplication::setDesktopFileName(QString::fromLatin1(BuildInfo::applicationId));
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance(socketPath);
    const auto listening = instance.listen();
    if (!listening.ok()) {
        std::fprintf(stderr, "Quenrow: cannot start: %s\n", qPrintable(listening.error()));
        return 1;
    }
    // Not fatal: this copy runs on without receiving the arguments of later launches.
    if (!listening.value())
        std::fprintf(stderr,
                     "Quenrow: could not open %s; later launches start a second "
                     "copy\n",
                     qPrintable(socketPath));

    // Declared after app and instance, so it is destroyed before both.
    AppDelegate delegate;
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::received, &delegate,
                     &AppDelegate::terminate);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                     &AppDelegate::applicationWillTerminate);
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &delegate,
                     &AppDelegate::openUrls);
    // Queued, so launching starts once exec() runs the loop and after all connections are made.
    // The arguments are copied into the lambda, and finishing the launch comes before opening
    // them.
    QMetaObject::invokeMethod(
        &delegate,
        [&delegate, arguments] {
            delegate.applicationDidFinishLaunching();
            delegate.openUrls(arguments);
        },
        Qt::QueuedConnection);
    return app.exec();
}
