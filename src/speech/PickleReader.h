#pragma once

#include "speech/SpeechError.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quenrow::speech {

enum class StorageType { Float, Half, BFloat16, Double, Long, Int, Short, Char, Byte, Bool };

std::size_t storageElementSize(StorageType type);

// One tensor of a state dict, as the pickle describes it; sizes, strides and offsets
// count elements.
struct TensorRecord
{
    std::string name;
    StorageType type = StorageType::Float;
    std::string storageKey;
    std::uint64_t storageElements = 0;
    std::uint64_t storageOffset = 0;
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> strides;
};

// Reads the state dict that torch.save writes into data.pkl. A tiny pickle machine that
// knows only the opcodes and the few globals such a file uses; it never imports or calls
// anything: every other global or opcode is an error.
class PickleReader
{
public:
    static SpeechResult<std::vector<TensorRecord>> readStateDict(std::span<const std::byte> pickle);
};

} // namespace quenrow::speech
