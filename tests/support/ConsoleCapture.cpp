/*
 * Swaps in a console sink that appends each line to a list, and hands the earlier sink back on
 * destruction.
 */
#include "ConsoleCapture.h"

namespace quenrow::test {

ConsoleCapture::ConsoleCapture()
{
    m_previous = Console::setSink([this](const QString &line) { m_lines << line; });
}

ConsoleCapture::~ConsoleCapture()
{
    Console::setSink(std::move(m_previous));
}

QStringList ConsoleCapture::lines() const
{
    return m_lines;
}

void ConsoleCapture::clear()
{
    m_lines.clear();
}

} // namespace quenrow::test
