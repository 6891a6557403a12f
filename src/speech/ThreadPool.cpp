#include "speech/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <utility>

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
    threads = std::clamp(threads, 1, 0xffff);
    for (int i = 1; i < threads; ++i)
        m_workers.emplace_back([this] { run(); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_job.fetch_add(std::uint64_t(1) << 32);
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
    runParts(count, static_cast<int>(std::min<std::size_t>(count, size())), work);
}

void ThreadPool::parallelForEach(std::size_t count, const std::function<void(std::size_t)> &work)
{
    if (count == 0)
        return;
    const std::size_t parts = std::min<std::size_t>(count, 0xffff);
    runParts(count, static_cast<int>(parts), [&](std::size_t begin, std::size_t end) {
        for (std::size_t index = begin; index < end; ++index)
            work(index);
    });
}

void ThreadPool::runParts(std::size_t count, int parts,
                          const std::function<void(std::size_t, std::size_t)> &work)
{
    if (parts == 1 || size() == 1) {
        work(0, count);
        return;
    }
    m_work = &work;
    m_count = count;
    m_finished.store(0, std::memory_order_relaxed);
    const std::uint64_t generation = (m_job.load(std::memory_order_relaxed) >> 32) + 1;
    const std::uint64_t job = (generation << 32) | (std::uint64_t(parts) << 16);
    // Publish, then look for sleepers; a worker counts itself asleep, then looks for a job
    // (both sequentially consistent), so one of the two sees the other. Taking the lock
    // before notifying waits out a worker between its last look and its wait.
    m_job.store(job);
    if (m_sleeping.load() > 0) {
        {
            std::lock_guard lock(m_mutex);
        }
        m_wake.notify_all();
    }
    this->work();
    const auto finished = [&] { return m_finished.load(std::memory_order_acquire) == parts; };
    if (!spinUntil(finished)) {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, finished);
    }
    m_work = nullptr;
    if (m_error)
        std::rethrow_exception(std::exchange(m_error, nullptr));
}

void ThreadPool::work()
{
    std::uint64_t job = m_job.load(std::memory_order_acquire);
    while (true) {
        const int parts = static_cast<int>((job >> 16) & 0xffff);
        const int part = static_cast<int>(job & 0xffff);
        if (part >= parts)
            return;
        if (!m_job.compare_exchange_weak(job, job + 1, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
            continue;
        // The job cannot end, nor its parameters change, before this part is done.
        const std::size_t begin = m_count * part / parts;
        const std::size_t end = m_count * (part + 1) / parts;
        try {
            (*m_work)(begin, end);
        } catch (...) {
            // Other parts may still be running on this job: it must end as usual.
            std::lock_guard lock(m_mutex);
            if (!m_error)
                m_error = std::current_exception();
        }
        if (m_finished.fetch_add(1, std::memory_order_acq_rel) + 1 == parts) {
            std::lock_guard lock(m_mutex);
            m_done.notify_one();
        }
        job = m_job.load(std::memory_order_acquire);
    }
}

void ThreadPool::run()
{
    std::uint64_t seen = 0;
    while (true) {
        const auto moved = [&] { return (m_job.load() >> 32) != seen; };
        if (!spinUntil(moved)) {
            std::unique_lock lock(m_mutex);
            m_sleeping.fetch_add(1);
            m_wake.wait(lock, moved);
            m_sleeping.fetch_sub(1);
        }
        seen = m_job.load() >> 32;
        if (m_stopping.load())
            return;
        work();
    }
}

} // namespace quenrow::speech
