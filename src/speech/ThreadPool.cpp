#include "speech/ThreadPool.h"

#include <algorithm>
#include <cblas.h>

namespace quenrow::speech {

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
    {
        std::lock_guard lock(m_mutex);
        m_work = &work;
        m_count = count;
        m_parts = parts;
        m_pending = parts - 1;
        ++m_generation;
    }
    m_wake.notify_all();
    work(0, count / parts);
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_pending == 0; });
    m_work = nullptr;
}

void ThreadPool::run(int index)
{
    unsigned seen = 0;
    while (true) {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [&] { return m_stopping || m_generation != seen; });
        if (m_stopping)
            return;
        seen = m_generation;
        if (index >= m_parts)
            continue;
        const auto *work = m_work;
        const std::size_t begin = m_count * index / m_parts;
        const std::size_t end = m_count * (index + 1) / m_parts;
        lock.unlock();
        (*work)(begin, end);
        lock.lock();
        if (--m_pending == 0)
            m_done.notify_one();
    }
}

} // namespace quenrow::speech
