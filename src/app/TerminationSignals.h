#pragma once

#include <QObject>

class QSocketNotifier;

namespace quenrow {

// Turns SIGTERM and SIGINT (logout, systemd, Ctrl-C) into a signal on the main
// thread, so the app can end its servers and remove what it published before it
// quits. One instance per process.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // False when the pipe or the handlers could not be set up; the signals then
    // keep their default action.
    bool isInstalled() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void received(int signalNumber);

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace quenrow
