#pragma once

#include "speech/NemoArchive.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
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

// Reads many weights in a row and keeps the first failure, so that a loader checks
// once: after a failure every read gives null or an empty buffer.
class WeightReader
{
public:
    explicit WeightReader(WeightStore &store)
        : m_store(store)
    { }

    const float *get(const std::string &name, std::initializer_list<std::int64_t> shape);
    std::vector<float> copy(const std::string &name, std::initializer_list<std::int64_t> shape);
    const float *keep(std::vector<float> buffer) { return m_store.keep(std::move(buffer)); }

    bool failed() const { return m_error.has_value(); }
    SpeechResult<void> result() const;

private:
    WeightStore &m_store;
    std::optional<SpeechError> m_error;
};

// Uniform random weights kept in a store, for benchmarks: one seed, one set of weights.
class RandomWeights
{
public:
    RandomWeights(WeightStore &store, std::uint64_t seed);

    // Values in [centre - spread, centre + spread].
    const float *uniform(std::size_t count, float spread, float centre = 0.0f);
    // A linear layer's [out, in] weights, scaled so activations keep their range.
    const float *linear(std::size_t out, std::size_t in);
    const float *keep(std::vector<float> buffer) { return m_store.keep(std::move(buffer)); }

private:
    WeightStore &m_store;
    std::uint64_t m_state;
};

} // namespace quenrow::speech
