/*
 * Walks a tar archive held in memory from header block to header block and records the name, data
 * offset and size of each regular file. TarArchive::read drives the walk: it checks a header,
 * settles the member's size, acts on the type byte, then steps over the padded data. Extension
 * headers store no member of their own; they leave a pending name or size that the next ordinary
 * header consumes. The offsets refer to the caller's buffer, so that buffer is needed to reach the
 * data.
 */
#include "speech/TarArchive.h"

#include <algorithm>
#include <optional>

namespace quenrow::speech {

namespace {

constexpr std::size_t Block = 512;

std::string field(std::span<const std::byte> header, std::size_t offset, std::size_t length)
{
    const auto *begin = reinterpret_cast<const char *>(header.data()) + offset;
    // A value that fills the whole field has no NUL; std::find then returns the end and all length
    // bytes are kept.
    return std::string(begin, std::find(begin, begin + length, '\0'));
}

// Octal digits, or GNU base-256 when the top bit of the first byte is set.
std::optional<std::uint64_t> numericField(std::span<const std::byte> header, std::size_t offset,
                                          std::size_t length)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(header.data()) + offset;
    std::uint64_t value = 0;
    if (bytes[0] & 0x80) {
        if (bytes[0] != 0x80)
            return std::nullopt; // negative or larger than 2^56 bytes
        for (std::size_t i = 1; i < length; ++i) {
            // The top byte must be empty before the shift by 8, or high bits would be lost.
            if (value >> 56)
                return std::nullopt;
            value = (value << 8) | bytes[i];
        }
        return value;
    }
    std::size_t i = 0;
    while (i < length && bytes[i] == ' ')
        ++i;
    bool digits = false;
    for (; i < length && bytes[i] >= '0' && bytes[i] <= '7'; ++i) {
        // Below 2^60, times 8 plus a digit still fits in 64 bits.
        if (value >> 60)
            return std::nullopt;
        value = value * 8 + (bytes[i] - '0');
        digits = true;
    }
    // Only spaces and NULs may follow the digits: "0000644" and a NUL gives 420, while a field
    // with no digits gives nothing.
    for (; i < length; ++i) {
        if (bytes[i] != ' ' && bytes[i] != '\0')
            return std::nullopt;
    }
    return digits ? std::optional(value) : std::nullopt;
}

bool checksumMatches(std::span<const std::byte> header)
{
    const auto stored = numericField(header, 148, 8);
    if (!stored)
        return false;
    std::uint64_t sum = 0;
    // The checksum field's own eight bytes count as spaces, because the sum is defined that way.
    for (std::size_t i = 0; i < Block; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    return sum == *stored;
}

bool isZeroBlock(std::span<const std::byte> header)
{
    return std::all_of(header.begin(), header.end(),
                       [](std::byte b) { return b == std::byte {0}; });
}

std::string normalisedName(std::string name)
{
    while (name.starts_with("./"))
        name.erase(0, 2);
    return name;
}

// Pax records: "<length> <key>=<value>\n".
bool parsePax(std::string_view data, std::string &path, std::optional<std::uint64_t> &size)
{
    while (!data.empty()) {
        const auto space = data.find(' ');
        if (space == std::string_view::npos || space == 0)
            return false;
        std::uint64_t length = 0;
        // Testing length before each further digit stops it long before it could overflow.
        for (char c : data.substr(0, space)) {
            if (c < '0' || c > '9' || length > data.size())
                return false;
            length = length * 10 + (c - '0');
        }
        // The length covers the entire record, its own digits and the newline included. For "12
        // path=abc\n", space is 2 and the record is the 8 characters from index 3. The lower bound
        // keeps length - space - 2 from wrapping.
        if (length <= space + 1 || length > data.size() || data[length - 1] != '\n')
            return false;
        const auto record = data.substr(space + 1, length - space - 2);
        const auto equals = record.find('=');
        if (equals == std::string_view::npos)
            return false;
        const auto key = record.substr(0, equals);
        const auto value = record.substr(equals + 1);
        if (key == "path") {
            path = std::string(value);
        } else if (key == "size") {
            std::uint64_t parsed = 0;
            // Nineteen decimal digits always fit in 64 bits.
            if (value.empty() || value.size() > 19)
                return false;
            for (char c : value) {
                if (c < '0' || c > '9')
                    return false;
                parsed = parsed * 10 + (c - '0');
            }
            size = parsed;
        }
        data.remove_prefix(length);
    }
    return true;
}

} // namespace

SpeechResult<TarArchive> TarArchive::read(std::span<const std::byte> archive)
{
    auto malformed = [](std::string what) {
        return speechFailure(SpeechErrorCode::ArchiveMalformed, std::move(what));
    };
    if (archive.size() >= 2 && archive[0] == std::byte {0x1f} && archive[1] == std::byte {0x8b})
        return malformed("compressed .nemo files are not supported; unpack it with gunzip first");

    TarArchive result;
    std::string pendingName;
    std::optional<std::uint64_t> pendingSize;
    std::uint64_t position = 0;
    const std::uint64_t total = archive.size();
    while (true) {
        if (position == total)
            break; // no end-of-archive blocks: accepted, missing members show up later
        if (total - position < Block)
            return malformed("the archive is truncated inside a header");
        const auto header = archive.subspan(position, Block);
        // Must come before the checksum test, which an all-zero block fails for lack of digits.
        if (isZeroBlock(header))
            break;
        if (!checksumMatches(header))
            return malformed("bad tar header checksum at byte " + std::to_string(position));
        // A pax size overrides the header's field.
        const auto size = pendingSize ? pendingSize : numericField(header, 124, 12);
        if (!size)
            return malformed("bad tar size field at byte " + std::to_string(position));
        const std::uint64_t dataOffset = position + Block;
        // Written as a subtraction so that a huge size cannot overflow; the header check above
        // guarantees dataOffset <= total.
        if (*size > total - dataOffset)
            return malformed("the archive is truncated: a member runs past the end of the file");
        const char type = static_cast<char>(header[156]);
        const auto data =
            std::string_view(reinterpret_cast<const char *>(archive.data()) + dataOffset, *size);
        if (type == 'x') {
            std::string path;
            std::optional<std::uint64_t> paxSize;
            if (!parsePax(data, path, paxSize))
                return malformed("bad pax header at byte " + std::to_string(position));
            if (!path.empty())
                pendingName = path;
            pendingSize = paxSize;
        } else if (type == 'L') {
            pendingName = std::string(data.substr(0, data.find('\0')));
        } else if (type == 'g') {
            // Global pax defaults carry nothing a model file needs.
        } else {
            // A NUL type is the older mark for a regular file. Other types are not recorded, but
            // still use up the pending values and have their data skipped.
            if (type == '0' || type == '\0') {
                std::string name = pendingName;
                if (name.empty()) {
                    name = field(header, 0, 100);
                    if (field(header, 257, 5) == "ustar") {
                        const auto prefix = field(header, 345, 155);
                        if (!prefix.empty())
                            name = prefix + "/" + name;
                    }
                }
                result.m_members.push_back({normalisedName(name), dataOffset, *size});
            }
            pendingName.clear();
            pendingSize.reset();
        }
        // Data is padded to whole blocks: 513 bytes take 1024, 0 take none. The min below accepts
        // a last member without its padding.
        const std::uint64_t padded = (*size + Block - 1) / Block * Block;
        position = dataOffset + std::min(padded, total - dataOffset);
    }
    return result;
}

const TarArchive::Member *TarArchive::find(const std::string &name) const
{
    // With duplicate names the first member wins. The pointer refers into m_members, so it must
    // not outlive this object.
    for (const auto &member : m_members) {
        if (member.name == name)
            return &member;
    }
    return nullptr;
}

} // namespace quenrow::speech
