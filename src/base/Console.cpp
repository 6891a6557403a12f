/*
 * Escapes each line, then hands it to the installed sink or, without one, to standard output; one
 * mutex guards both the sink and the writing.
 */
#include "base/Console.h"

#include "base/ControlCharacters.h"

#include <cstdio>
#include <mutex>

namespace quenrow {

namespace {

std::mutex &consoleMutex()
{
    static std::mutex mutex;
    return mutex;
}

Console::Sink &currentSink()
{
    static Console::Sink sink;
    return sink;
}

} // namespace

void Console::write(const QString &text)
{
    // Lines carry outside text (URLs, names, titles): no control reaches the terminal.
    const QString line = ControlCharacters::escaped(text);
    // Held while the sink runs, so a sink must not call write() or setSink() itself: the mutex is
    // not recursive.
    std::lock_guard lock(consoleMutex());
    if (const Sink &sink = currentSink()) {
        sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

Console::Sink Console::setSink(Sink sink)
{
    std::lock_guard lock(consoleMutex());
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace quenrow
