#include "speech/LargeBuffer.h"

#include <cstdint>
#include <sys/mman.h>

namespace quenrow::speech {

namespace {

constexpr std::size_t HugePageBytes = std::size_t(2) << 20;
constexpr std::uintptr_t PageBytes = 4096;

// Advice only: a kernel without huge pages, or one that refuses, leaves 4 KiB pages.
void adviseHugePages(const float *data, std::size_t count)
{
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + PageBytes - 1) & ~(PageBytes - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data + count)) & ~(PageBytes - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

std::vector<float> zeroedFloats(std::size_t size)
{
    std::vector<float> buffer;
    resizeZeroed(buffer, size);
    return buffer;
}

void resizeZeroed(std::vector<float> &buffer, std::size_t size)
{
    if (size <= buffer.capacity() || size * sizeof(float) < HugePageBytes) {
        buffer.resize(size);
        return;
    }
    // Reserved and advised before anything touches the new memory.
    std::vector<float> grown;
    grown.reserve(size);
    adviseHugePages(grown.data(), size);
    grown.assign(buffer.begin(), buffer.end());
    grown.resize(size);
    buffer.swap(grown);
}

} // namespace quenrow::speech
