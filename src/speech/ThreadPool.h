#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quenrow::speech {

// The engine's one pool of threads. OpenBLAS is kept single-threaded and called from
// these threads, so the two never compete for the cores.
class ThreadPool
{
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    int size() const { return static_cast<int>(m_workers.size()) + 1; }

    // Calls work(begin, end) on contiguous parts of [0, count), one part per thread, the
    // calling thread included, and returns when every part is done. One caller at a time.
    void parallelFor(std::size_t count, const std::function<void(std::size_t, std::size_t)> &work);

private:
    void run(int index);

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    // Set before m_generation moves on, read after it is seen to move.
    const std::function<void(std::size_t, std::size_t)> *m_work = nullptr;
    std::size_t m_count = 0;
    int m_parts = 0;
    // Workers yet to finish the current generation: all of them, those without a part
    // included, so none can still be reading the job when the next one is set.
    std::atomic<int> m_pending = 0;
    std::atomic<unsigned> m_generation = 0;
    bool m_stopping = false;
};

} // namespace quenrow::speech
