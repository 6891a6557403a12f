#pragma once

#include <QProcess>
#include <QString>

namespace quenrow::test {

// A private X server for tests that need a real display (xcb), on a display number
// the server finds free. Stopped when the object goes away.
class XvfbServer
{
public:
    XvfbServer(int width = 1280, int height = 800);
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    static bool available();
    // Starts the server and waits until it accepts connections.
    bool start();
    // ":93", for DISPLAY.
    QString display() const { return QStringLiteral(":%1").arg(m_number); }

private:
    int m_width;
    int m_height;
    int m_number = -1;
    QProcess m_process;
};

} // namespace quenrow::test
