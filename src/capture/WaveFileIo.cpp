/*
 * Forwards each virtual call unchanged to the system call of the same name, leaving errno and
 * short or interrupted writes for WaveFile to deal with.
 */
#include "capture/WaveFileIo.h"

#include <fcntl.h>
#include <unistd.h>

namespace quenrow {

int WaveFileIo::open(const char *path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

ssize_t WaveFileIo::pwrite(int fd, const void *data, size_t size, off_t offset)
{
    return ::pwrite(fd, data, size, offset);
}

int WaveFileIo::ftruncate(int fd, off_t length)
{
    return ::ftruncate(fd, length);
}

int WaveFileIo::fdatasync(int fd)
{
    return ::fdatasync(fd);
}

int WaveFileIo::close(int fd)
{
    return ::close(fd);
}

} // namespace quenrow
