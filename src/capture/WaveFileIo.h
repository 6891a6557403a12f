#pragma once

#include <sys/types.h>

namespace quenrow {

// The file calls a track file makes, with POSIX meaning: -1 and errno on failure.
// Tests derive from it to make writes fail or fall short.
class WaveFileIo
{
public:
    virtual ~WaveFileIo() = default;

    virtual int open(const char *path, int flags, mode_t mode);
    virtual ssize_t pwrite(int fd, const void *data, size_t size, off_t offset);
    virtual int ftruncate(int fd, off_t length);
    virtual int fdatasync(int fd);
    virtual int close(int fd);
};

} // namespace quenrow
