#pragma once

#include "speech/SpeechError.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quenrow::speech {

// The regular files of an uncompressed POSIX tar (ustar, pax and GNU long names), as
// ranges of the archive's bytes. Nothing is copied.
class TarArchive
{
public:
    struct Member
    {
        std::string name; // without a leading "./"
        std::uint64_t offset = 0; // of the data, from the start of the archive
        std::uint64_t size = 0;
    };

    static SpeechResult<TarArchive> read(std::span<const std::byte> archive);

    const std::vector<Member> &members() const { return m_members; }
    const Member *find(const std::string &name) const;

private:
    std::vector<Member> m_members;
};

} // namespace quenrow::speech
