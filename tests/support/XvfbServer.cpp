/*
 * Runs Xvfb as a child process and learns its display number from the child's standard output.
 * start() must have returned true before display() names a usable server.
 */
#include "XvfbServer.h"

#include <QDeadlineTimer>
#include <QStandardPaths>

namespace quenrow::test {

XvfbServer::XvfbServer(int width, int height)
    : m_screens {QSize(width, height)}
{ }

XvfbServer::XvfbServer(QList<QSize> screens)
    : m_screens(std::move(screens))
{ }

XvfbServer::~XvfbServer()
{
    // Asks the server to end and kills it only after 3 seconds; the last wait lets the process
    // finish before its QProcess is destroyed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }
}

bool XvfbServer::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
}

bool XvfbServer::start()
{
    // The server picks a free display number itself and writes it once it accepts
    // connections: tests that start servers at the same time cannot pick the same.
    QStringList arguments {QStringLiteral("-displayfd"), QStringLiteral("1"),
                           QStringLiteral("-nolisten"), QStringLiteral("tcp")};
    // One argument group for each size, such as "-screen 0 1280x800x24".
    for (int screen = 0; screen < m_screens.size(); ++screen)
        arguments << QStringLiteral("-screen") << QString::number(screen)
                  << QStringLiteral("%1x%2x24")
                         .arg(m_screens[screen].width())
                         .arg(m_screens[screen].height());
    m_process.start(QStringLiteral("Xvfb"), arguments);
    if (!m_process.waitForStarted(5000))
        return false;
    const QDeadlineTimer deadline(10000);
    // The number ends with a newline, so a complete line means that no digit is still to come.
    // Each wait gets only what is left of the ten seconds, and it also fails when the server
    // exits.
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    bool isNumber = false;
    m_number = m_process.readLine().trimmed().toInt(&isNumber);
    return isNumber;
}

} // namespace quenrow::test
