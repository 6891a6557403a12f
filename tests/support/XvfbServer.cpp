#include "XvfbServer.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

namespace quenrow::test {

XvfbServer::XvfbServer(int width, int height)
    : m_width(width)
    , m_height(height)
{ }

XvfbServer::~XvfbServer()
{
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
    for (int number = 90; number < 190; ++number) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        const QString lock = QStringLiteral("/tmp/.X%1-lock").arg(number);
        if (QFileInfo::exists(socket) || QFileInfo::exists(lock))
            continue;
        m_number = number;
        m_process.start(QStringLiteral("Xvfb"),
                        {display(), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                         QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("%1x%2x24").arg(m_width).arg(m_height)});
        if (!m_process.waitForStarted(5000))
            return false;
        // The server is ready once its socket exists; it exits at once if another
        // server took the number in the meantime.
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (m_process.state() == QProcess::NotRunning)
                break;
            if (QFileInfo::exists(socket))
                return true;
            QThread::msleep(10);
        }
        if (m_process.state() != QProcess::NotRunning)
            return false;
    }
    return false;
}

} // namespace quenrow::test
