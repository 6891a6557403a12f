#pragma once

#include "LoopbackHttpServer.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace quenrow::test {

// A model hub on a LoopbackHttpServer: "/{repository}/resolve/{revision}/{file}" answers
// 302 to "/store/{file}", which serves the file, with Range requests answered 206 unless
// told otherwise. Every request is logged with its Range header. The misbehaviours apply
// to the store's answers.
class TestModelHub
{
public:
    enum class Behaviour {
        normal,
        ignoreRange, // answers 200 with the whole file to a Range request
        shiftedRange, // answers a Range request with the part one byte earlier
        closeAt40Percent, // announces the whole length, closes the connection at 40 %
        stallAfterHeaders, // sends the headers, then nothing until released
        notFound,
        slow, // 4 KiB every 2 ms, so a download is still running when a test acts
        emptyNotFound, // 404 without a body
        emptyOk, // 200 with Content-Length: 0
        redirectLoop, // the store redirects to itself
        redirectToFile, // the store redirects to a file: address
        endless, // 200 without a length, sending until the client goes away
        announcesTooMuch, // 200 announcing a length past the file's, then closing
    };

    TestModelHub();
    ~TestModelHub();

    void serve(const QString &repository, const QString &fileName, const QByteArray &content);
    void setBehaviour(Behaviour behaviour) { m_behaviour = behaviour; }
    bool start();
    QString baseURL() const { return m_server.url(); }

    // "GET /store/x.nemo" or "GET /store/x.nemo Range: bytes=10-"
    QStringList log() const;
    void clearLog();
    // The most store requests for one file that were in flight at the same time.
    int maxConcurrentPerFile() const { return m_maxConcurrent; }
    // Counts store requests that have started sending a body (stalled ones included).
    int bodiesStarted() const { return m_bodiesStarted; }
    // Ends every stalled answer (the connection closes).
    void releaseStalled();

private:
    LoopbackHttpServer m_server;
    mutable QMutex m_mutex;
    QMap<QString, QByteArray> m_files; // by file name
    QStringList m_log;
    QMap<QString, int> m_inFlight;
    std::atomic<Behaviour> m_behaviour {Behaviour::normal};
    std::atomic<int> m_maxConcurrent {0};
    std::atomic<int> m_bodiesStarted {0};
    std::mutex m_stallMutex;
    std::condition_variable m_stallCondition;
    bool m_released = false;
};

} // namespace quenrow::test
