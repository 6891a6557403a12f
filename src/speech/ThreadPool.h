#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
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

    // Calls work(begin, end) on contiguous parts of [0, count), as many parts as threads,
    // spread over the pool's threads and the calling one, and returns when every part is
    // done. One caller at a time. When a part throws, the others still run to the end and
    // the first exception is rethrown here.
    void parallelFor(std::size_t count, const std::function<void(std::size_t, std::size_t)> &work);
    // As parallelFor, but each index of [0, count) is a part of its own (count at most
    // 65535), claimed one at a time: uneven items, or a thread the system does not run in
    // time, leave no core waiting for long.
    void parallelForEach(std::size_t count, const std::function<void(std::size_t)> &work);

private:
    void runParts(std::size_t count, int parts,
                  const std::function<void(std::size_t, std::size_t)> &work);
    void run();
    // Claims and runs parts of the current job until none is left.
    void work();

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    // Set before m_job is published; valid while a part of that job is claimed and not done.
    const std::function<void(std::size_t, std::size_t)> *m_work = nullptr;
    std::size_t m_count = 0;
    // The job: generation (high 32 bits), part count (16) and next unclaimed part (16).
    // Threads claim parts from it, the caller included, so a thread that the system does
    // not schedule in time delays nobody: its share goes to the others.
    std::atomic<std::uint64_t> m_job = 0;
    std::atomic<int> m_finished = 0; // parts of the current job done
    std::exception_ptr m_error; // the first a part of the current job threw; under m_mutex
    std::atomic<int> m_sleeping = 0;
    std::atomic<bool> m_stopping = false;
};

} // namespace quenrow::speech
