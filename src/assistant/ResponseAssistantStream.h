#pragma once

#include "assistant/AnthropicStreamEvent.h"
#include "assistant/ResponseAssistantStreamError.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <coroutine>
#include <deque>
#include <optional>
#include <variant>

namespace quenrow {

// The normal end of a stream: the provider's terminal signal was processed.
struct ResponseAssistantStreamEnd
{
    bool operator==(const ResponseAssistantStreamEnd &) const = default;
};

// The events of one streamed answer, from a language-model client to its
// consumer. The request is under way when the client hands the stream out;
// events queue without limit in arrival order until the consumer takes them.
// Deleting the stream aborts its request at once.
//
// Main thread only.
class ResponseAssistantStream : public QObject
{
    Q_OBJECT

public:
    using Item = std::variant<AnthropicStreamEvent, ResponseAssistantStreamEnd,
                              ResponseAssistantStreamError>;

    explicit ResponseAssistantStream(QObject *parent = nullptr);
    // A next() still waiting then completes, later, with an "Operation canceled"
    // network error; its caller must not touch the stream again.
    ~ResponseAssistantStream() override;

    // The next event, or how the stream ended once every event before it has
    // been taken; the end is given again to every later call. One call at a time.
    QCoro::Task<Item> next();

    // For the clients that feed the stream. Nothing is queued after the end.
    void yield(const AnthropicStreamEvent &event);
    void finish();
    void fail(const ResponseAssistantStreamError &error);
    bool hasEnded() const { return m_end.has_value(); }

private:
    struct Waiter
    {
        std::coroutine_handle<> handle;
        std::optional<Item> item;
    };
    class WaitForItem;

    void deliver(Item item);
    static void resumeLater(Waiter *waiter, Item item);

    std::deque<Item> m_items;
    std::optional<Item> m_end;
    Waiter *m_waiter = nullptr;
};

} // namespace quenrow
