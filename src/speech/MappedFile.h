#pragma once

#include "speech/SpeechError.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace quenrow::speech {

// A whole file mapped read-only. Model weights are used straight from these pages.
class MappedFile
{
public:
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    static SpeechResult<std::shared_ptr<const MappedFile>> open(const std::string &path);
    // Wraps bytes held in memory (tests and callers that already read the file).
    static std::shared_ptr<const MappedFile> fromBytes(std::span<const std::byte> bytes);

    std::span<const std::byte> bytes() const { return {m_data, m_size}; }

private:
    MappedFile() = default;

    const std::byte *m_data = nullptr;
    std::size_t m_size = 0;
    bool m_mapped = false;
    std::unique_ptr<std::byte[]> m_copy;
};

} // namespace quenrow::speech
