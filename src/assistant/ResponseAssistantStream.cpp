/*
 * Passes stream events from the code that feeds the stream to one awaiting coroutine. While nobody
 * waits, items collect in m_items; while a next() is suspended, the item goes into that call's
 * Waiter and the coroutine is resumed from the event loop. The end is held in m_end apart from the
 * queue, so queued events come out first and the end can be given repeatedly.
 */
#include "assistant/ResponseAssistantStream.h"

#include <QCoreApplication>

namespace quenrow {

class ResponseAssistantStream::WaitForItem
{
public:
    WaitForItem(ResponseAssistantStream *stream, Waiter *waiter)
        : m_stream(stream)
        , m_waiter(waiter)
    { }

    // next() has already found the queue and the end empty, so it must suspend.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept
    {
        m_waiter->handle = handle;
        m_stream->m_waiter = m_waiter;
    }
    void await_resume() const noexcept { }

private:
    ResponseAssistantStream *m_stream;
    Waiter *m_waiter;
};

ResponseAssistantStream::ResponseAssistantStream(QObject *parent)
    : QObject(parent)
{ }

ResponseAssistantStream::~ResponseAssistantStream()
{
    // The resumption captures only the coroutine handle, so it can run after this object is gone.
    if (m_waiter) {
        resumeLater(
            m_waiter,
            ResponseAssistantStreamError(ResponseAssistantNetworkError {
                QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled")}));
    }
}

QCoro::Task<ResponseAssistantStream::Item> ResponseAssistantStream::next()
{
    if (!m_items.empty()) {
        Item item = std::move(m_items.front());
        m_items.pop_front();
        co_return item;
    }
    if (m_end)
        co_return *m_end;
    Q_ASSERT(!m_waiter);
    // The waiter lives in this frame, so a stream deleted meanwhile is never
    // touched again after the resumption.
    Waiter waiter;
    co_await WaitForItem(this, &waiter);
    co_return std::move(*waiter.item);
}

void ResponseAssistantStream::yield(const AnthropicStreamEvent &event)
{
    if (!m_end)
        deliver(event);
}

void ResponseAssistantStream::finish()
{
    if (m_end)
        return;
    // With no waiter the end is not queued; next() reads it once m_items is drained.
    m_end = ResponseAssistantStreamEnd();
    if (m_waiter)
        deliver(*m_end);
}

void ResponseAssistantStream::fail(const ResponseAssistantStreamError &error)
{
    if (m_end)
        return;
    m_end = error;
    if (m_waiter)
        deliver(*m_end);
}

void ResponseAssistantStream::deliver(Item item)
{
    if (!m_waiter) {
        m_items.push_back(std::move(item));
        return;
    }
    // Cleared before the resumption runs, so an item arriving in between is queued instead of
    // overwriting this one.
    Waiter *waiter = std::exchange(m_waiter, nullptr);
    resumeLater(waiter, std::move(item));
}

void ResponseAssistantStream::resumeLater(Waiter *waiter, Item item)
{
    waiter->item = std::move(item);
    // Never inside the producer's own call: the consumer may delete the stream,
    // and with it the reply that is delivering the bytes.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle = waiter->handle] { handle.resume(); },
        Qt::QueuedConnection);
}

} // namespace quenrow
