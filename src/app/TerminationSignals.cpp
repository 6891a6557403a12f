/*
 * Carries termination signals from the signal handler to Qt's event loop through a pipe. The
 * handler writes the signal number as one byte, the socket notifier wakes on the read end, and
 * drain() emits a Qt signal for each byte. The pipe is process-wide state, set up by the
 * constructor and released by the destructor.
 */
#include "app/TerminationSignals.h"

#include "base/Logging.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcTerminationSignals, "App")

namespace {

// At file scope because a signal handler receives no object pointer; -1 means no pipe is open.
int pipeFds[2] = {-1, -1};

void onSignal(int signalNumber)
{
    // Only async-signal-safe calls here: hand the number to the main thread.
    const int savedErrno = errno;
    const char byte = char(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
}

constexpr int handledSignals[] = {SIGTERM, SIGINT};

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    if (pipeFds[0] >= 0 || ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcTerminationSignals, "Cannot watch for termination signals: %s",
                  std::strerror(errno));
        return;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets many interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : handledSignals)
        ::sigaction(signalNumber, &action, nullptr);
    m_notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);
}

TerminationSignals::~TerminationSignals()
{
    // An instance that installed nothing must not reset handlers or close a pipe belonging to
    // another.
    if (!m_notifier)
        return;
    // Default actions return before the pipe closes, so no later signal writes to a closed
    // descriptor.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : handledSignals)
        ::sigaction(signalNumber, &action, nullptr);
    delete m_notifier;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void TerminationSignals::drain()
{
    char bytes[16];
    ssize_t count;
    // Several signals may be waiting; the non-blocking read ends the loop once the pipe is empty.
    while ((count = ::read(pipeFds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            Q_EMIT received(int(bytes[i]));
    }
}

} // namespace quenrow
