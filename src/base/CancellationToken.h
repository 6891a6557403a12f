#pragma once

#include <functional>
#include <memory>
#include <stop_token>

namespace quenrow {

class CancellationToken;

// Keeps a callback registered with a token; destroying it unregisters the
// callback and, when the callback is running on another thread, waits for it.
class CancellationRegistration
{
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration &&) noexcept = default;
    CancellationRegistration &operator=(CancellationRegistration &&) noexcept = default;
    ~CancellationRegistration() = default;

    void reset() { m_callback.reset(); }

private:
    friend class CancellationToken;
    using Callback = std::stop_callback<std::function<void()>>;
    std::unique_ptr<Callback> m_callback;
};

// The cancelling side. Cancelling is one-way and runs every registered callback
// once, on the thread that cancels.
class CancellationSource
{
public:
    CancellationSource() = default;

    CancellationToken token() const;
    // Answers true for the call that actually cancelled.
    bool cancel() { return m_source.request_stop(); }
    bool isCancelled() const { return m_source.stop_requested(); }

private:
    std::stop_source m_source;
};

// The watching side, cheap to copy and safe to use from any thread. A default
// token is never cancelled.
class CancellationToken
{
public:
    CancellationToken() = default;

    bool isCancelled() const { return m_token.stop_requested(); }
    bool canBeCancelled() const { return m_token.stop_possible(); }

    // Runs `callback` once when the token is cancelled; at once, on this thread,
    // when it already is. The callback must not throw.
    [[nodiscard]] CancellationRegistration onCancelled(std::function<void()> callback) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::stop_token token)
        : m_token(std::move(token))
    { }

    std::stop_token m_token;
};

} // namespace quenrow
