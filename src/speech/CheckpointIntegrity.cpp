/*
 * Reads a whole checkpoint and reports the first sign of damage. The file is opened as a model
 * archive for its tensor table, then the same bytes are walked as a tar to find the weights member
 * and as a zip to list that member's entries. Checksums are compared first, then the
 * floating-point storages are scanned for infinities and NaN. Both passes are needed: a bad value
 * that was already there when the archive was written matches its checksum.
 */
#include "speech/CheckpointIntegrity.h"

#include "speech/NemoArchive.h"
#include "speech/TarArchive.h"
#include "speech/ZipArchive.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <zlib.h>

namespace quenrow::speech {

namespace {

std::uint32_t crc32Of(std::span<const std::byte> bytes)
{
    uLong crc = ::crc32_z(0L, Z_NULL, 0);
    // Chunks keep the read going through the page cache in a steady stream.
    constexpr std::size_t chunk = std::size_t(1) << 24;
    // Feeding the running value back in gives the same result as one call over all the bytes: a 40
    // MiB entry goes in as 16, 16 and 8 MiB. An empty entry skips the loop and yields 0, the
    // CRC-32 of no data.
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        const auto length = std::min(chunk, bytes.size() - at);
        crc = ::crc32_z(crc, reinterpret_cast<const Bytef *>(bytes.data() + at), length);
    }
    return static_cast<std::uint32_t>(crc);
}

// Exponent bits all set: infinity or NaN. Integer tests vectorise and need no FPU state.
template<typename Bits>
bool allFinite(std::span<const std::byte> bytes, Bits exponentMask)
{
    const std::size_t count = bytes.size() / sizeof(Bits);
    bool finite = true;
    for (std::size_t i = 0; i < count; ++i) {
        Bits value;
        std::memcpy(&value, bytes.data() + i * sizeof(Bits), sizeof(Bits));
        // For floats, 0x7f7fffff, the largest finite value, masks to 0x7f000000 and passes, while
        // infinity (0x7f800000) and NaN (0x7fc00000) keep the full mask. Accumulating instead of
        // returning early leaves the loop free of branches.
        finite &= (value & exponentMask) != exponentMask;
    }
    return finite;
}

// The two 16-bit types need different masks because they split their bits differently: 0x7c00 is
// infinity as Half but an ordinary number as BFloat16. Types not listed pass without a scan.
bool storageFinite(StorageType type, std::span<const std::byte> bytes)
{
    switch (type) {
    case StorageType::Float:
        return allFinite<std::uint32_t>(bytes, 0x7f800000u);
    case StorageType::Double:
        return allFinite<std::uint64_t>(bytes, 0x7ff0000000000000ull);
    case StorageType::Half:
        return allFinite<std::uint16_t>(bytes, 0x7c00u);
    case StorageType::BFloat16:
        return allFinite<std::uint16_t>(bytes, 0x7f80u);
    default:
        return true;
    }
}

} // namespace

SpeechResult<void> CheckpointIntegrity::verify(const std::string &path)
{
    auto archive = NemoArchive::open(path);
    if (!archive)
        return Failure {archive.error()};
    const auto bytes = archive->file()->bytes();
    auto tar = TarArchive::read(bytes);
    if (!tar)
        return Failure {tar.error()};
    const auto *weights = tar->find("model_weights.ckpt");
    if (!weights)
        return speechFailure(SpeechErrorCode::ArchiveMalformed, "model_weights.ckpt is missing");
    // Zip entry offsets count from the start of this member, not of the file, so the checksum loop
    // slices `ckpt`, while the tensor loop below slices `bytes`.
    const auto ckpt = bytes.subspan(weights->offset, weights->size);
    auto zip = ZipArchive::read(ckpt);
    if (!zip)
        return Failure {zip.error()};
    for (const auto &entry : zip->entries()) {
        if (crc32Of(ckpt.subspan(entry.offset, entry.size)) != entry.crc32)
            return speechFailure(SpeechErrorCode::WeightsMalformed,
                                 "model_weights.ckpt: " + entry.name
                                     + " does not match its CRC-32 (the file is damaged)");
    }

    // Views may share a storage: check each storage once, whole.
    std::set<std::string> checked;
    for (const auto &[name, tensor] : archive->tensors()) {
        const auto &record = tensor.record;
        if (!checked.insert(record.storageKey).second)
            continue;
        const auto elementSize = storageElementSize(record.type);
        // Steps back from the tensor's first element to the start of its storage: a float tensor
        // at file offset 5000 with storage offset 100 gives 4600. The name in the error is the
        // first tensor met on that storage, which need not be the one holding the bad value.
        const auto start = tensor.fileOffset - record.storageOffset * elementSize;
        const auto storage = bytes.subspan(start, record.storageElements * elementSize);
        if (!storageFinite(record.type, storage))
            return speechFailure(SpeechErrorCode::WeightsMalformed,
                                 "the storage of " + name
                                     + " holds a value that is not finite (the file is damaged)");
    }
    return Success {};
}

} // namespace quenrow::speech
