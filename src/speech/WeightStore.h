#pragma once

#include "speech/NemoArchive.h"

#include <initializer_list>
#include <vector>

namespace quenrow::speech {

// Hands out float32 weights by name after checking their shape. Contiguous little-endian
// float32 tensors point straight into the mapped file; others (half precision, strided
// views) are converted once into buffers the store owns.
class WeightStore
{
public:
    explicit WeightStore(NemoArchive archive);

    SpeechResult<const float *> get(const std::string &name,
                                    std::initializer_list<std::int64_t> shape);
    // A writable copy, for weights that are rearranged or folded at load.
    SpeechResult<std::vector<float>> copy(const std::string &name,
                                          std::initializer_list<std::int64_t> shape);
    // Keeps a buffer alive for as long as the store and returns its data.
    const float *keep(std::vector<float> buffer);

    std::size_t mappedBytes() const { return m_mappedBytes; }
    std::size_t ownedBytes() const { return m_ownedBytes; }

private:
    SpeechResult<const NemoArchive::Tensor *> find(const std::string &name,
                                                   std::initializer_list<std::int64_t> shape) const;

    NemoArchive m_archive;
    std::vector<std::vector<float>> m_owned;
    std::size_t m_mappedBytes = 0;
    std::size_t m_ownedBytes = 0;
};

} // namespace quenrow::speech
