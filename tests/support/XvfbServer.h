#pragma once

#include <QList>
#include <QProcess>
#include <QSize>
#include <QString>

namespace quenrow::test {

// A private X server for tests that need a real display (xcb), on a display number
// the server finds free. Stopped when the object goes away.
class XvfbServer
{
public:
    XvfbServer(int width = 1280, int height = 800);
    // One X screen per size (":93.0", ":93.1", ...), as separate monitors.
    explicit XvfbServer(QList<QSize> screens);
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    static bool available();
    // Starts the server and waits until it accepts connections.
    bool start();
    // ":93", for DISPLAY.
    QString display() const { return QStringLiteral(":%1").arg(m_number); }

private:
    QList<QSize> m_screens;
    int m_number = -1;
    QProcess m_process;
};

} // namespace quenrow::test
