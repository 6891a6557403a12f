#pragma once

#include "base/Console.h"

#include <QStringList>

namespace quenrow::test {

// Collects the console lines written while it exists.
class ConsoleCapture
{
public:
    ConsoleCapture();
    ~ConsoleCapture();

    QStringList lines() const;
    void clear();

private:
    QStringList m_lines;
    Console::Sink m_previous;
};

} // namespace quenrow::test
