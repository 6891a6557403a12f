#include "OpenboxSession.h"

#include "XClient.h"

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QThread>

namespace quenrow::test {

OpenboxSession::OpenboxSession(QString display)
    : m_display(std::move(display))
{ }

OpenboxSession::~OpenboxSession()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(5000);
}

bool OpenboxSession::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty();
}

bool OpenboxSession::start()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!m_process.waitForStarted(5000))
        return false;
    const QByteArray display = m_display.toLocal8Bit();
    XClient x(display.constData());
    if (!x.isValid())
        return false;
    // The manager announces itself by taking the selection, then takes the root's
    // map requests; each look is an X round trip, so this waits on the server, not
    // on a guess of the time.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // The selection comes first; a window mapped before the manager redirects
        // map requests is never managed.
        if (x.selectionOwner("WM_S0") != XCB_WINDOW_NONE && x.rootRedirected())
            return true;
        if (m_process.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(5);
    }
    return false;
}

} // namespace quenrow::test
