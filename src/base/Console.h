#pragma once

#include <QString>

#include <functional>

namespace quenrow {

// The plain console log: the lines that start with the product's prefixes
// ("Quenrow: ", "Quenrow URL: ", "[Quenrow.Coordinator] ", ...). Each line goes to
// standard output whole and flushed, its control characters escaped; tests can take
// the lines instead.
class Console
{
public:
    using Sink = std::function<void(const QString &line)>;

    static void write(const QString &line);

    // Replaces the destination of every line; an empty sink restores standard output.
    // Returns the previous sink.
    static Sink setSink(Sink sink);
};

} // namespace quenrow
