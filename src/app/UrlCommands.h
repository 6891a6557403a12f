#pragma once

#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

namespace quenrow {

// The quenrow:// commands that scripts, the desktop's URL handler and a second
// launch send to the running app. Only the scheme and host are read. Each known
// command logs its console line at once and runs later, on the main thread.
class UrlCommands : public QObject
{
    Q_OBJECT

public:
    explicit UrlCommands(QObject *parent = nullptr);

    // Filled in by the delegate as the services they reach come into being; an
    // empty action still logs its command line.
    std::function<void()> recordNow;
    std::function<void()> stop;
    // Starts the loopback API server and returns its port, if it listens.
    std::function<std::optional<qint64>()> startApi;

    // Arguments that are not quenrow:// URLs (options, files) are skipped silently.
    void open(const QStringList &urls);

    struct Parsed
    {
        bool ours = false;
        // Absent when the URL names none ("quenrow:stop").
        std::optional<QString> host;
    };
    // Case-sensitive, as typed: QUrl would lower-case the scheme and the host.
    static Parsed parse(const QString &url);
};

} // namespace quenrow
