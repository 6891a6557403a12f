#include "platform/processes/HeapPolicy.h"

#include <malloc.h>

namespace quenrow {

void HeapPolicy::keepFreedMemoryForReuse()
{
    // Buffers up to 32 MiB (glibc's ceiling) come from the heap; up to 64 MiB may lie
    // free at its top before it shrinks. Larger blocks, such as model weights, are still
    // mapped on their own and returned whole.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

} // namespace quenrow
