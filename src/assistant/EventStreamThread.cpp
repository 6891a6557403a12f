#include "assistant/EventStreamThread.h"

#include "assistant/ResponseAssistantStream.h"
#include "base/QueuedHandOver.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QThread>

#include <atomic>

namespace quenrow {

struct EventStreamThread::Shared
{
    // Runs `work` on the network thread, unless the thread is going away.
    template<typename Work>
    void run(Work work)
    {
        std::lock_guard lock(mutex);
        if (root)
            QMetaObject::invokeMethod(root, handedOver(std::move(work)), Qt::QueuedConnection);
    }

    std::mutex mutex;
    QObject *root = nullptr; // on the network thread; null once it is going away
    QObject *home = nullptr; // the root, for the network thread's own use; set before it starts
    QNetworkAccessManager *network = nullptr; // made and used on the network thread
    std::atomic<int> openReplies = 0;
};

// A child of the stream, on its thread: what is fed goes through it, and its end
// ends the request.
class EventStreamThread::Feed::Relay : public QObject
{
public:
    Relay(ResponseAssistantStream &stream, std::shared_ptr<Feed> feed)
        : QObject(&stream)
        , m_stream(stream)
        , m_feed(std::move(feed))
    { }
    ~Relay() override
    {
        m_feed->abandon();
        if (const auto shared = m_feed->m_shared.lock())
            shared->run([feed = m_feed] { delete std::exchange(feed->m_exchange, nullptr); });
    }

    void passOn()
    {
        std::vector<ResponseAssistantStream::Item> items;
        {
            std::lock_guard lock(m_feed->m_mutex);
            items.swap(m_feed->m_pending);
        }
        for (auto &item : items) {
            if (auto *event = std::get_if<AnthropicStreamEvent>(&item))
                m_stream.yield(*event);
            else if (auto *error = std::get_if<ResponseAssistantStreamError>(&item))
                m_stream.fail(*error);
            else
                m_stream.finish();
        }
    }

private:
    ResponseAssistantStream &m_stream;
    std::shared_ptr<Feed> m_feed;
};

void EventStreamThread::Feed::deliver(ResponseAssistantStream::Item item)
{
    // Posting under the lock keeps the relay from going away meanwhile.
    std::lock_guard lock(m_mutex);
    if (!m_relay)
        return;
    m_pending.push_back(std::move(item));
    if (m_pending.size() == 1)
        QMetaObject::invokeMethod(m_relay, &Relay::passOn, Qt::QueuedConnection);
}

void EventStreamThread::Feed::yield(const AnthropicStreamEvent &event)
{
    deliver(event);
}

void EventStreamThread::Feed::finish()
{
    deliver(ResponseAssistantStreamEnd());
}

void EventStreamThread::Feed::fail(const ResponseAssistantStreamError &error)
{
    deliver(error);
}

bool EventStreamThread::Feed::isAbandoned()
{
    std::lock_guard lock(m_mutex);
    return !m_relay;
}

void EventStreamThread::Feed::abandon()
{
    std::lock_guard lock(m_mutex);
    m_relay = nullptr;
}

EventStreamThread::EventStreamThread()
    : m_shared(std::make_shared<Shared>())
    , m_thread(new QThread)
{
    m_thread->setObjectName(QStringLiteral("Language-model requests"));
}

EventStreamThread::~EventStreamThread()
{
    if (!m_shared->home) {
        delete m_thread;
        return;
    }
    QObject *root = nullptr;
    {
        std::lock_guard lock(m_shared->mutex);
        root = std::exchange(m_shared->root, nullptr);
    }
    // The manager aborts what is still running as it goes, on its own thread.
    QObject::connect(root, &QObject::destroyed, m_thread, &QThread::quit, Qt::DirectConnection);
    root->deleteLater();
    m_thread->wait();
    delete m_thread;
}

std::shared_ptr<EventStreamThread::Feed> EventStreamThread::feed(ResponseAssistantStream &stream)
{
    auto feed = std::make_shared<Feed>();
    feed->m_shared = m_shared;
    feed->m_relay = new Feed::Relay(stream, feed);
    return feed;
}

void EventStreamThread::post(const QNetworkRequest &request, const QByteArray &body,
                             EventStreamExchange::Handlers handlers,
                             const std::shared_ptr<Feed> &feed)
{
    // Started on the first request rather than with the app.
    if (!m_shared->home) {
        auto *root = new QObject;
        root->moveToThread(m_thread);
        m_shared->home = root;
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->root = root;
        }
        m_thread->start();
    }
    Shared *shared = m_shared.get(); // outlives the thread's work
    m_shared->run([shared, request, body, handlers = std::move(handlers), feed]() mutable {
        if (feed->isAbandoned())
            return;
        // Made here on first use: the manager belongs to the thread it is made on.
        if (!shared->network)
            shared->network = new QNetworkAccessManager(shared->home);
        QNetworkReply *reply = shared->network->post(request, body);
        ++shared->openReplies;
        QObject::connect(reply, &QObject::destroyed, [shared] { --shared->openReplies; });
        feed->m_exchange = new EventStreamExchange(reply, std::move(handlers), shared->network);
    });
}

int EventStreamThread::openReplies() const
{
    return m_shared->openReplies;
}

} // namespace quenrow
