/*
 * Opens a model checkpoint and works out where each tensor's bytes lie, without copying the
 * weights. Control runs from the outer tar to the zip inside it, then to the pickle that describes
 * the tensors, whose storage keys are matched to zip entries. Each record is bounds-checked before
 * it enters the tensor map, and the first failure ends the load with an error. The archive shares
 * ownership of the file, and its offsets count from the start of that file.
 */
#include "speech/NemoArchive.h"

#include "speech/TarArchive.h"
#include "speech/ZipArchive.h"

#include <unordered_map>

namespace quenrow::speech {

namespace {

std::string baseName(const std::string &name)
{
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

Failure<SpeechError> weightsError(std::string what)
{
    return speechFailure(SpeechErrorCode::WeightsMalformed, std::move(what));
}

// Checks that a tensor's elements lie in its storage; overflow-safe.
bool fitsStorage(const TensorRecord &record)
{
    // Becomes the index of the furthest element the tensor touches. Offset 10, shape 3 by 4 and
    // strides 4 and 1 give 10 + 2 * 4 + 3 * 1 = 21, so the storage needs at least 22 elements.
    std::uint64_t last = record.storageOffset;
    bool empty = false;
    for (std::size_t i = 0; i < record.shape.size(); ++i) {
        const auto size = static_cast<std::uint64_t>(record.shape[i]);
        const auto stride = static_cast<std::uint64_t>(record.strides[i]);
        if (size == 0) {
            empty = true;
            continue;
        }
        // Tested by division because the product itself could wrap. A size of 1 is let through
        // first: it would divide by zero, and its stride is never stepped.
        if (size - 1 != 0 && stride > (UINT64_MAX / 4 - last) / (size - 1))
            return false;
        last += (size - 1) * stride;
    }
    // An empty tensor touches no element, so its offset may sit exactly at the end of the storage.
    if (empty)
        return record.storageOffset <= record.storageElements;
    return last < record.storageElements;
}

} // namespace

SpeechResult<NemoArchive> NemoArchive::open(const std::string &path)
{
    auto file = MappedFile::open(path);
    if (!file)
        return Failure {file.error()};
    return fromFile(std::move(file).value());
}

SpeechResult<NemoArchive> NemoArchive::fromFile(std::shared_ptr<const MappedFile> file)
{
    NemoArchive nemo;
    nemo.m_file = std::move(file);
    const auto bytes = nemo.m_file->bytes();
    auto tar = TarArchive::read(bytes);
    if (!tar)
        return Failure {tar.error()};
    // If a name occurs twice, the later member replaces the earlier one.
    for (const auto &member : tar->members())
        nemo.m_members[member.name] = {member.offset, member.size};

    const auto *config = tar->find("model_config.yaml");
    const auto *weights = tar->find("model_weights.ckpt");
    if (!config || !weights)
        return speechFailure(SpeechErrorCode::ArchiveMalformed,
                             "model_config.yaml or model_weights.ckpt is missing");
    nemo.m_config.assign(reinterpret_cast<const char *>(bytes.data()) + config->offset,
                         config->size);

    const auto ckpt = bytes.subspan(weights->offset, weights->size);
    auto zip = ZipArchive::read(ckpt);
    if (!zip)
        return Failure {zip.error()};
    const ZipArchive::Entry *pickle = nullptr;
    for (const auto &entry : zip->entries()) {
        if (entry.name == "data.pkl" || entry.name.ends_with("/data.pkl")) {
            if (pickle)
                return weightsError("model_weights.ckpt holds more than one data.pkl");
            pickle = &entry;
        }
    }
    if (!pickle)
        return weightsError("model_weights.ckpt has no data.pkl");
    // Drops the 8 characters of data.pkl: archive/data.pkl leaves archive/, and a bare data.pkl
    // leaves nothing.
    const std::string prefix = pickle->name.substr(0, pickle->name.size() - 8);
    // A missing byteorder entry is accepted; when present it must read exactly little.
    if (const auto *order = zip->find(prefix + "byteorder")) {
        const std::string_view value(reinterpret_cast<const char *>(ckpt.data()) + order->offset,
                                     order->size);
        if (value != "little")
            return speechFailure(SpeechErrorCode::UnsupportedModel,
                                 "weights are stored big-endian");
    }
    std::unordered_map<std::string, const ZipArchive::Entry *> storages;
    for (const auto &entry : zip->entries()) {
        // The key is what follows data/, so archive/data/17 is stored under 17.
        if (entry.name.starts_with(prefix + "data/"))
            storages[entry.name.substr(prefix.size() + 5)] = &entry;
    }

    auto records = PickleReader::readStateDict(ckpt.subspan(pickle->offset, pickle->size));
    if (!records)
        return Failure {records.error()};
    for (auto &record : records.value()) {
        const auto found = storages.find(record.storageKey);
        if (found == storages.end())
            return weightsError("the storage of " + record.name + " is missing");
        const auto elementSize = storageElementSize(record.type);
        // Two bounds work together: this one holds the declared storage to the bytes in the zip
        // entry, and fitsStorage then holds the tensor to the declared storage.
        if (record.storageElements > found->second->size / elementSize)
            return weightsError("the bytes of " + record.name + " run past the end of its data");
        if (!fitsStorage(record))
            return weightsError(record.name + " lies outside its storage");
        Tensor tensor;
        // Three nested offsets add up: a checkpoint at 1000, an entry at 200 within it and element
        // 10 of 4 bytes each give 1240.
        tensor.fileOffset =
            weights->offset + found->second->offset + record.storageOffset * elementSize;
        // Copied before the move below takes the record's contents.
        auto name = record.name;
        tensor.record = std::move(record);
        nemo.m_tensors[std::move(name)] = std::move(tensor);
    }
    return nemo;
}

std::span<const std::byte> NemoArchive::artifact(const std::string &name) const
{
    std::string wanted = name.starts_with("nemo:") ? name.substr(5) : name;
    wanted = baseName(wanted);
    // Names are compared without folders; when several members share a base name, the first in
    // sorted order wins. The result is a view into the file's bytes, valid only while the file is
    // held.
    for (const auto &[member, range] : m_members) {
        if (baseName(member) == wanted)
            return m_file->bytes().subspan(range.first, range.second);
    }
    return {};
}

} // namespace quenrow::speech
