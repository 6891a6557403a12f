#include "api/EndpointFileGuard.h"

#include <QFile>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace quenrow {

namespace {

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};

// Two slots, so that arming again never changes the path a handler may be reading:
// the new path goes into the unused slot, then the index flips.
char paths[2][PATH_MAX];
std::atomic<int> armedSlot {-1};
struct sigaction previous[NSIG];
bool installed = false;

void onFatalSignal(int signalNumber, siginfo_t *info, void *)
{
    const int savedErrno = errno;
    const int slot = armedSlot.exchange(-1);
    if (slot >= 0)
        ::unlink(paths[slot]);
    ::sigaction(signalNumber, &previous[signalNumber], nullptr);
    // A fault comes back by itself when the instruction runs again; a signal that was
    // sent (kill, abort) has to be raised again. It stays blocked until we return.
    if (info->si_code <= 0)
        ::raise(signalNumber);
    errno = savedErrno;
}

void install()
{
    struct sigaction action = {};
    action.sa_sigaction = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (const int signalNumber : fatalSignals)
        ::sigaction(signalNumber, &action, &previous[signalNumber]);
    installed = true;
}

} // namespace

void EndpointFileGuard::arm(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.size() >= PATH_MAX || encoded.contains('\0'))
        return disarm();
    const int slot = armedSlot.load() == 0 ? 1 : 0;
    std::memcpy(paths[slot], encoded.constData(), size_t(encoded.size()) + 1);
    armedSlot = slot;
    if (!installed)
        install();
}

void EndpointFileGuard::disarm()
{
    armedSlot = -1;
}

} // namespace quenrow
