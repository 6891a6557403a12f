#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;

namespace quenrow {

// Keeps Quenrow to one running process per user. A later launch hands its
// arguments (URLs such as quenrow://record-now) to the running one over a local
// socket in the user's runtime folder and exits.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(const QString &socketPath = defaultSocketPath(),
                            QObject *parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/org.quenrow.Quenrow
    static QString defaultSocketPath();

    // True when a running instance took the arguments; false when none answers.
    static bool handOff(const QString &socketPath, const QStringList &arguments,
                        int timeoutMs = 2000);

    // Becomes the running instance; a socket left behind by a dead one is replaced.
    bool listen();

Q_SIGNALS:
    void argumentsReceived(const QStringList &arguments);

private:
    void acceptConnection();

    QString m_socketPath;
    QLocalServer *m_server = nullptr;
};

} // namespace quenrow
