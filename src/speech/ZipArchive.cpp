/*
 * Builds an index of a zip archive held in memory, without copying or unpacking entry data. read
 * works backwards from the end: it finds the end record, follows it (or its ZIP64 counterpart) to
 * the central directory, then walks the entries and matches each with its local header. Reader
 * does the byte access, and its has must approve a range before le or text reads it. The first
 * inconsistency abandons the whole archive with an error, so a returned index holds only entries
 * that lie within the bytes given.
 */
#include "speech/ZipArchive.h"

#include <cstring>
#include <unordered_set>

namespace quenrow::speech {

namespace {

// Bounds-checked little-endian reads over the archive.
class Reader
{
public:
    explicit Reader(std::span<const std::byte> bytes)
        : m_bytes(bytes)
    { }

    // Compares by subtraction because offset + length could wrap around for 64-bit values taken
    // from the file.
    bool has(std::uint64_t offset, std::uint64_t length) const
    {
        return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }
    // Does no bounds check of its own; the caller must have established the range with has or an
    // equivalent comparison.
    std::uint64_t le(std::uint64_t offset, int width) const
    {
        std::uint64_t value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(m_bytes[offset + i]);
        return value;
    }
    bool signature(std::uint64_t offset, std::uint32_t expected) const
    {
        return has(offset, 4) && le(offset, 4) == expected;
    }
    std::string text(std::uint64_t offset, std::uint64_t length) const
    {
        return std::string(reinterpret_cast<const char *>(m_bytes.data()) + offset, length);
    }
    std::uint64_t size() const { return m_bytes.size(); }

private:
    std::span<const std::byte> m_bytes;
};

constexpr std::uint32_t EndOfDirectory = 0x06054b50;
constexpr std::uint32_t Zip64End = 0x06064b50;
constexpr std::uint32_t Zip64Locator = 0x07064b50;
constexpr std::uint32_t DirectoryEntry = 0x02014b50;
constexpr std::uint32_t LocalHeader = 0x04034b50;

struct Directory
{
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

} // namespace

SpeechResult<ZipArchive> ZipArchive::read(std::span<const std::byte> archive)
{
    auto malformed = [](std::string what) {
        return speechFailure(SpeechErrorCode::WeightsMalformed, "model_weights.ckpt: " + what);
    };
    const Reader in(archive);
    if (in.size() < 22)
        return malformed("too short to be a zip archive");

    // The end record sits in the last 22 + 65535 (comment) bytes.
    std::uint64_t end = in.size() - 22;
    // Clamped to 0 for archives shorter than the longest possible tail. The scan runs towards the
    // front, so the signature nearest the end wins.
    const std::uint64_t lowest = in.size() > 22 + 65535 ? in.size() - 22 - 65535 : 0;
    while (!in.signature(end, EndOfDirectory)) {
        if (end == lowest)
            return malformed("no end of central directory record");
        --end;
    }
    // Stays in bounds because end is at most size - 22 and the last field read ends at end + 20.
    Directory directory {in.le(end + 10, 2), in.le(end + 12, 4), in.le(end + 16, 4)};
    // A saturated field means that the real value is in the ZIP64 record. Its locator takes the 20
    // bytes just before the end record and holds the record's offset at byte 8. One saturated
    // field is enough for all three values to be taken from there.
    if (directory.entries == 0xffff || directory.size == 0xffffffff
        || directory.offset == 0xffffffff) {
        if (end < 20 || !in.signature(end - 20, Zip64Locator))
            return malformed("ZIP64 end locator missing");
        const std::uint64_t record = in.le(end - 20 + 8, 8);
        if (!in.has(record, 56) || !in.signature(record, Zip64End))
            return malformed("bad ZIP64 end of central directory record");
        directory = {in.le(record + 32, 8), in.le(record + 40, 8), in.le(record + 48, 8)};
    }
    if (!in.has(directory.offset, directory.size))
        return malformed("the central directory lies outside the file");
    // Each directory record takes at least 46 bytes; this also bounds the allocation.
    if (directory.entries > directory.size / 46)
        return malformed("the central directory is shorter than its entry count");

    ZipArchive result;
    result.m_entries.reserve(directory.entries);
    std::unordered_set<std::string> names;
    std::uint64_t position = directory.offset;
    // Cannot overflow, since has accepted this offset and size above.
    const std::uint64_t directoryEnd = directory.offset + directory.size;
    for (std::uint64_t i = 0; i < directory.entries; ++i) {
        // The order matters: the subtraction is meaningful only once position is known not to
        // exceed directoryEnd.
        if (position > directoryEnd || directoryEnd - position < 46
            || !in.signature(position, DirectoryEntry))
            return malformed("bad central directory entry " + std::to_string(i));
        const auto method = in.le(position + 10, 2);
        const auto crc = static_cast<std::uint32_t>(in.le(position + 16, 4));
        std::uint64_t compressed = in.le(position + 20, 4);
        std::uint64_t uncompressed = in.le(position + 24, 4);
        const auto nameLength = in.le(position + 28, 2);
        const auto extraLength = in.le(position + 30, 2);
        const auto commentLength = in.le(position + 32, 2);
        std::uint64_t local = in.le(position + 42, 4);
        const std::uint64_t recordLength = 46 + nameLength + extraLength + commentLength;
        if (directoryEnd - position < recordLength)
            return malformed("central directory entry " + std::to_string(i) + " is truncated");
        std::string name = in.text(position + 46, nameLength);

        // ZIP64 extra field: the values whose 32-bit fields are saturated, in this order.
        std::uint64_t extra = position + 46 + nameLength;
        const std::uint64_t extraEnd = extra + extraLength;
        // Each block is a 2-byte id, a 2-byte length and its data. The length check below keeps
        // extra from passing extraEnd, so this unsigned difference never wraps. Fewer than 4
        // trailing bytes are ignored.
        while (extraEnd - extra >= 4) {
            const auto id = in.le(extra, 2);
            const auto length = in.le(extra + 2, 2);
            if (extraEnd - extra - 4 < length)
                return malformed("bad extra field in entry " + name);
            if (id == 0x0001) {
                std::uint64_t field = extra + 4;
                // Only saturated values occupy space in the field: if just the local offset is
                // saturated, it is the first 8 bytes. The calls below must therefore keep their
                // order, as each one that reads advances field.
                auto take = [&](std::uint64_t &value) {
                    if (value != 0xffffffff)
                        return true;
                    if (field + 8 > extra + 4 + length)
                        return false;
                    value = in.le(field, 8);
                    field += 8;
                    return true;
                };
                if (!take(uncompressed) || !take(compressed) || !take(local))
                    return malformed("bad ZIP64 extra field in entry " + name);
            }
            extra += 4 + length;
        }
        position += recordLength;

        if (method != 0)
            return malformed("entry " + name + " is compressed; only stored entries are supported");
        if (compressed != uncompressed)
            return malformed("entry " + name + " has inconsistent sizes");
        if (!in.has(local, 30) || !in.signature(local, LocalHeader))
            return malformed("bad local header for entry " + name);
        const auto localName = in.le(local + 26, 2);
        const auto localExtra = in.le(local + 28, 2);
        // The name and extra lengths come from the local header, whose extra field may differ in
        // length from the directory's. With local 100, a name of 8 and an extra field of 10, the
        // data starts at 148.
        const std::uint64_t data = local + 30 + localName + localExtra;
        if (!in.has(local + 30, localName) || in.text(local + 30, localName) != name)
            return malformed("local header name differs for entry " + name);
        if (!in.has(data, uncompressed))
            return malformed("entry " + name + " runs past the end of the file");
        // Names must be unique for find to be unambiguous. This has to precede the push_back
        // below, which moves the name away.
        if (!names.insert(name).second)
            return malformed("duplicate entry " + name);
        result.m_entries.push_back({std::move(name), data, uncompressed, crc});
    }
    return result;
}

// Linear search; gives null for an unknown name. The pointer refers to an element of m_entries and
// is valid only as long as that element is.
const ZipArchive::Entry *ZipArchive::find(const std::string &name) const
{
    for (const auto &entry : m_entries) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

} // namespace quenrow::speech
