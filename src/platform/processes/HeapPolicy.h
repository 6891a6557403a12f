#pragma once

namespace quenrow {

// How the process's allocator treats freed memory.
class HeapPolicy
{
public:
    // Keeps freed memory in the heap for the next allocation instead of handing it back
    // to the system. By default glibc maps every buffer of 128 KiB or more on its own
    // and returns it when freed, and trims the heap whenever 128 KiB lie free at its
    // top; each prompt, request body or audio block then lands on fresh pages, and
    // faulting those in costs more than filling them (on virtual machines many times
    // more). Call once at start, before other threads allocate.
    static void keepFreedMemoryForReuse();

    HeapPolicy() = delete;
};

} // namespace quenrow
