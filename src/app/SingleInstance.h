#pragma once

#include "base/Result.h"

#include <QObject>
#include <QStringList>

class QLocalServer;

namespace quenrow {

// Keeps Quenrow to one running process per user. A later launch hands its
// arguments (URLs such as quenrow://record-now) to the running one over a local
// socket in the user's runtime folder and exits. Only this user's processes
// take part: a folder, socket or peer of anyone else is refused.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // What one hand-over carries at most; more is cut.
    static constexpr int maxArguments = 64;
    static constexpr int maxArgumentBytes = 8 * 1024;

    explicit SingleInstance(const QString &socketPath = defaultSocketPath(),
                            QObject *parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/org.quenrow.Quenrow, or the fallback runtime folder's
    // socket when the variable is unset.
    static QString defaultSocketPath();

    // True when a running instance took the arguments; false when none answers.
    // Fails, having handed over nothing, when the folder or socket is not this
    // user's alone or another user's process answers.
    static Result<bool, QString> handOff(const QString &socketPath, const QStringList &arguments,
                                         int timeoutMs = 2000);

    // Keeps the first maxArguments arguments, each cut to maxArgumentBytes of UTF-8
    // (never inside a character); true when anything was cut.
    static bool bound(QStringList &arguments);

    // Becomes the running instance; a socket left behind by a dead one is replaced.
    // False when the socket could not be opened; fails with a one-line reason when
    // the folder or socket is not this user's alone.
    Result<bool, QString> listen();

Q_SIGNALS:
    void argumentsReceived(const QStringList &arguments);

private:
    void acceptConnection();

    QString m_socketPath;
    QLocalServer *m_server = nullptr;
};

} // namespace quenrow
