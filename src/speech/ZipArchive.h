#pragma once

#include "speech/SpeechError.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quenrow::speech {

// The entries of a ZIP archive whose entries are all stored uncompressed, as PyTorch
// writes its checkpoints. Sizes come from the central directory (the local headers carry
// none); ZIP64 records are understood.
class ZipArchive
{
public:
    struct Entry
    {
        std::string name;
        std::uint64_t offset = 0; // of the data, from the start of the archive
        std::uint64_t size = 0;
        std::uint32_t crc32 = 0; // as the central directory records it
    };

    static SpeechResult<ZipArchive> read(std::span<const std::byte> archive);

    const std::vector<Entry> &entries() const { return m_entries; }
    const Entry *find(const std::string &name) const;

private:
    std::vector<Entry> m_entries;
};

} // namespace quenrow::speech
