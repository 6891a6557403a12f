#pragma once

#include <QProcess>
#include <QString>

namespace quenrow::test {

// A real window manager for stacking and focus checks: openbox on a test's X
// display, with the default configuration. Stopped when the object goes away.
class OpenboxSession
{
public:
    explicit OpenboxSession(QString display);
    ~OpenboxSession();
    OpenboxSession(const OpenboxSession &) = delete;
    OpenboxSession &operator=(const OpenboxSession &) = delete;

    static bool available();
    // Starts openbox and waits until it owns WM_S0, the mark of a running
    // window manager.
    bool start();

private:
    QString m_display;
    QProcess m_process;
};

} // namespace quenrow::test
