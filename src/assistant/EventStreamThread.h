#pragma once

#include "assistant/AnthropicStreamEvent.h"
#include "assistant/EventStreamExchange.h"
#include "assistant/ResponseAssistantStream.h"
#include "assistant/ResponseAssistantStreamError.h"

#include <QByteArray>
#include <QNetworkRequest>

#include <memory>
#include <mutex>
#include <vector>

class QThread;

namespace quenrow {

// A thread of its own for a client's streamed requests. Qt's HTTP client takes a
// request body to its transfer thread 16 KiB at a time, each piece a round trip
// through the thread that posted the request: posted from the main thread, a
// body of half a megabyte waits for every paint of the answer panel in between.
//
// The exchanges and their handlers run on this thread; what a handler feeds a
// stream reaches it on the stream's own thread, in order. Deleting a stream
// aborts its request on this thread at once.
class EventStreamThread
{
    struct Shared;

public:
    // What an exchange's handlers feed one stream. Thread-safe.
    class Feed
    {
    public:
        void yield(const AnthropicStreamEvent &event);
        void finish();
        void fail(const ResponseAssistantStreamError &error);

    private:
        friend class EventStreamThread;
        class Relay;

        void deliver(ResponseAssistantStream::Item item);
        bool isAbandoned();
        void abandon();

        std::mutex m_mutex;
        Relay *m_relay = nullptr; // null once the stream is gone
        // Fed and not yet passed on: what a burst of lines feeds goes over at once.
        std::vector<ResponseAssistantStream::Item> m_pending;
        EventStreamExchange *m_exchange = nullptr; // touched on the network thread only
        std::weak_ptr<Shared> m_shared;
    };

    EventStreamThread();
    // Aborts the requests still running.
    ~EventStreamThread();

    EventStreamThread(const EventStreamThread &) = delete;
    EventStreamThread &operator=(const EventStreamThread &) = delete;

    // A feed for `stream`, for the handlers of the request posted with it.
    std::shared_ptr<Feed> feed(ResponseAssistantStream &stream);
    // Posts `body` on the thread and reads the answer there through `handlers`.
    void post(const QNetworkRequest &request, const QByteArray &body,
              EventStreamExchange::Handlers handlers, const std::shared_ptr<Feed> &feed);
    // Replies not over yet, drained ones included: a request posted while one is
    // open goes out on a connection of its own.
    int openReplies() const;

private:
    std::shared_ptr<Shared> m_shared;
    QThread *m_thread;
};

} // namespace quenrow
