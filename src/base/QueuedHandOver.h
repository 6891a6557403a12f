#pragma once

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define QUENROW_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUENROW_THREAD_SANITIZER 1
#endif
#endif

#ifdef QUENROW_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace quenrow {

// A call queued to another thread reaches it through Qt's event queue, whose locks
// ThreadSanitizer cannot see in a Qt built without it: everything the posting thread
// wrote before posting would look unsynchronised with the call. These tell the tool
// about the ordering the queue does provide, at our own posting and receiving points
// only, so a race outside the hand-over is still reported. Outside a ThreadSanitizer
// build they are nothing.

// Everything this thread did before handOverRelease(key) happens before whatever a
// thread does after a later handOverAcquire(key).
inline void handOverRelease([[maybe_unused]] const void *key)
{
#ifdef QUENROW_THREAD_SANITIZER
    __tsan_release(const_cast<void *>(key));
#endif
}

inline void handOverAcquire([[maybe_unused]] const void *key)
{
#ifdef QUENROW_THREAD_SANITIZER
    __tsan_acquire(const_cast<void *>(key));
#endif
}

#ifdef QUENROW_THREAD_SANITIZER
// The functor as Qt stores it for the queued call: it marks its own final address once
// built in place on the posting thread, and the call (or its destruction unrun, when
// the receiver has gone) on the receiving thread takes that mark before reading it.
// The call marks it again when done: the posting thread may still hold Qt's last
// reference and destroy the functor after it.
template<typename F>
class HandedOver
{
public:
    explicit HandedOver(F function)
        : m_function(std::move(function))
    {
        handOverRelease(this);
    }
    HandedOver(HandedOver &&other)
        : m_function(std::move(other.m_function))
    {
        handOverRelease(this);
    }
    HandedOver(const HandedOver &other)
        : m_function(other.m_function)
    {
        handOverRelease(this);
    }
    HandedOver &operator=(const HandedOver &) = delete;
    ~HandedOver() { handOverAcquire(this); }

    template<typename... Args>
    requires std::is_invocable_v<F &, Args...>
    decltype(auto) operator()(Args &&...args)
    {
        handOverAcquire(this);
        const ReleaseOnReturn done {this};
        return m_function(std::forward<Args>(args)...);
    }

private:
    struct ReleaseOnReturn
    {
        const void *key;
        ~ReleaseOnReturn() { handOverRelease(key); }
    };

    F m_function;
};
#endif

// Wraps a functor posted with Qt::QueuedConnection to another thread:
//   QMetaObject::invokeMethod(home, handedOver([caller] { caller.resume(); }),
//                             Qt::QueuedConnection);
template<typename F>
auto handedOver(F &&function)
{
#ifdef QUENROW_THREAD_SANITIZER
    return HandedOver<std::decay_t<F>>(std::forward<F>(function));
#else
    return std::decay_t<F>(std::forward<F>(function));
#endif
}

} // namespace quenrow
