#pragma once

#include <cstddef>
#include <vector>

namespace quenrow::speech {

// The engine's activations run to tens of megabytes per chunk. A fresh buffer is faulted
// in page by page as it is zeroed, on the calling thread while the pool waits; with
// 4 KiB pages that took about a tenth of each chunk (a page fault costs far more on a
// virtual machine). Buffers from 2 MiB up ask for transparent huge pages, where the
// system offers them on request; the values are the same zeros either way.

// `size` zeros.
std::vector<float> zeroedFloats(std::size_t size);
// As std::vector::resize: the elements kept, the new ones zero.
void resizeZeroed(std::vector<float> &buffer, std::size_t size);

} // namespace quenrow::speech
