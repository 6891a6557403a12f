#include "speech/ThreadPool.h"

#include <algorithm>
#include <cblas.h>
#include <chrono>

namespace quenrow::speech {

namespace {

// The engine calls the pool thousands of times a second with short serial stretches in
// between (a decoder step, a layer norm): waking sleeping threads each time would cost more
// than the work, so threads poll for this long before they sleep.
constexpr auto SpinTime = std::chrono::microseconds(100);

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Polls until done() holds or the spin time is over; returns done().
template<typename Done>
bool spinUntil(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + SpinTime;
    while (true) {
        for (int i = 0; i < 64; ++i) {
            if (done())
                return true;
            relax();
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
    }
}

} // namespace

ThreadPool::ThreadPool(int threads)
{
    openblas_set_num_threads(1);
    threads = std::max(1, threads);
    for (int i = 1; i < threads; ++i)
        m_workers.emplace_back([this, i] { run(i); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_generation.fetch_add(1, std::memory_order_release);
    }
    m_wake.notify_all();
    for (auto &worker : m_workers)
        worker.join();
}

void ThreadPool::parallelFor(std::size_t count,
                             const std::function<void(std::size_t, std::size_t)> &work)
{
    if (count == 0)
        return;
    const int parts = static_cast<int>(std::min<std::size_t>(count, size()));
    if (parts == 1) {
        work(0, count);
        return;
    }
    m_work = &work;
    m_count = count;
    m_parts = parts;
    m_pending.store(static_cast<int>(m_workers.size()), std::memory_order_relaxed);
    {
        // Under the lock, so that a worker about to sleep either sees the new generation
        // or is already waiting when notified.
        std::lock_guard lock(m_mutex);
        m_generation.fetch_add(1, std::memory_order_release);
    }
    m_wake.notify_all();
    work(0, count / parts);
    const auto finished = [this] { return m_pending.load(std::memory_order_acquire) == 0; };
    if (!spinUntil(finished)) {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, finished);
    }
    m_work = nullptr;
}

void ThreadPool::run(int index)
{
    unsigned seen = 0;
    while (true) {
        const auto moved = [&] { return m_generation.load(std::memory_order_acquire) != seen; };
        if (!spinUntil(moved)) {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, moved);
        }
        seen = m_generation.load(std::memory_order_acquire);
        if (m_stopping)
            return;
        if (index < m_parts) {
            const std::size_t begin = m_count * index / m_parts;
            const std::size_t end = m_count * (index + 1) / m_parts;
            (*m_work)(begin, end);
        }
        if (m_pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard lock(m_mutex);
            m_done.notify_one();
        }
    }
}

} // namespace quenrow::speech
