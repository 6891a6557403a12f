#pragma once

#include "capture/WaveFileIo.h"

#include <QList>

#include <cerrno>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>

namespace quenrow::test {

// The file calls of a track file with faults on demand: writes that fail with a given
// error, and a disk that fills up at a given file length (the write that crosses it
// falls short, the next one fails with ENOSPC).
class FaultyWaveFileIo : public WaveFileIo
{
public:
    void failNextWrites(const QList<int> &errors)
    {
        const std::lock_guard lock(m_mutex);
        m_failures += errors;
    }
    void setDiskFullAt(qint64 fileLength)
    {
        const std::lock_guard lock(m_mutex);
        m_diskFullAt = fileLength;
    }
    // Writes into the header (the size fields) fail with EIO.
    void failHeaderWrites(bool fail)
    {
        const std::lock_guard lock(m_mutex);
        m_failHeaderWrites = fail;
    }
    void failSyncWith(int error)
    {
        const std::lock_guard lock(m_mutex);
        m_syncError = error;
    }

    // Runs on the writer's thread as the file is made durable (at close), before that.
    void runBeforeSync(std::function<void()> hook)
    {
        const std::lock_guard lock(m_mutex);
        m_beforeSync = std::move(hook);
    }

    ssize_t pwrite(int fd, const void *data, size_t size, off_t offset) override
    {
        size_t allowed = size;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_failures.isEmpty()) {
                errno = m_failures.takeFirst();
                return -1;
            }
            if (m_failHeaderWrites && offset < 44) {
                errno = EIO;
                return -1;
            }
            if (offset + qint64(size) > m_diskFullAt) {
                if (offset >= m_diskFullAt) {
                    errno = ENOSPC;
                    return -1;
                }
                allowed = size_t(m_diskFullAt - offset);
            }
        }
        return WaveFileIo::pwrite(fd, data, allowed, offset);
    }

    int fdatasync(int fd) override
    {
        std::function<void()> hook;
        {
            const std::lock_guard lock(m_mutex);
            hook = std::exchange(m_beforeSync, nullptr);
        }
        if (hook)
            hook();
        {
            const std::lock_guard lock(m_mutex);
            if (m_syncError) {
                errno = m_syncError;
                return -1;
            }
        }
        return WaveFileIo::fdatasync(fd);
    }

private:
    std::mutex m_mutex;
    QList<int> m_failures;
    qint64 m_diskFullAt = std::numeric_limits<qint64>::max();
    int m_syncError = 0;
    bool m_failHeaderWrites = false;
    std::function<void()> m_beforeSync;
};

} // namespace quenrow::test
