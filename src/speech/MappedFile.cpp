/*
 * Gives callers read-only bytes through a shared object, backed either by a private mapping of a
 * whole file or by an aligned heap copy. Both factories fill in the same pointer and size, so
 * readers need not know which one ran; m_mapped tells the destructor whether there is a mapping to
 * undo, while a copy frees itself.
 */
#include "speech/MappedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenrow::speech {

MappedFile::~MappedFile()
{
    if (m_mapped)
        ::munmap(const_cast<std::byte *>(m_data), m_size);
}

SpeechResult<std::shared_ptr<const MappedFile>> MappedFile::open(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return speechFailure(SpeechErrorCode::FileUnreadable, path + ": " + std::strerror(errno));
    struct stat info
    { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return speechFailure(SpeechErrorCode::FileUnreadable, path + ": not a regular file");
    }
    std::shared_ptr<MappedFile> file(new MappedFile);
    file->m_size = static_cast<std::size_t>(info.st_size);
    // mmap refuses a length of zero, so an empty file keeps the null pointer and zero size and
    // counts as a success.
    if (file->m_size > 0) {
        void *data = ::mmap(nullptr, file->m_size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) {
            // Saved first because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return speechFailure(SpeechErrorCode::FileUnreadable,
                                 path + ": " + std::strerror(error));
        }
        file->m_data = static_cast<const std::byte *>(data);
        // Set only once the mapping exists, so a failed mmap destroys the object without calling
        // munmap.
        file->m_mapped = true;
    }
    ::close(fd);
    return std::shared_ptr<const MappedFile>(std::move(file));
}

std::shared_ptr<const MappedFile> MappedFile::fromBytes(std::span<const std::byte> bytes)
{
    std::shared_ptr<MappedFile> file(new MappedFile);
    // Over-allocate so the copy keeps the 64-byte alignment a mapping would give.
    file->m_copy = std::make_unique<std::byte[]>(bytes.size() + 64);
    auto *base = file->m_copy.get();
    // With a remainder of 16 the start moves up 48 bytes; the move is at most 63, which the 64
    // spare bytes cover.
    const auto misalignment = reinterpret_cast<std::uintptr_t>(base) % 64;
    auto *aligned = base + (misalignment ? 64 - misalignment : 0);
    if (!bytes.empty())
        std::memcpy(aligned, bytes.data(), bytes.size());
    file->m_data = aligned;
    file->m_size = bytes.size();
    return file;
}

} // namespace quenrow::speech
