/*
 * Serves the weights of a NemoArchive as float32, in place where possible and converted otherwise.
 * find checks name, shape and element type for both get and copy; get returns a pointer into the
 * file's bytes when the layout allows it, and otherwise hands the result of copy to keep.
 * WeightReader wraps a store and turns its results into plain values plus one remembered error.
 * RandomWeights puts generated buffers into the same kind of store, which then owns them.
 */
#include "speech/WeightStore.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace quenrow::speech {

namespace {

std::string shapeText(const std::vector<std::int64_t> &shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? "," : "") + std::to_string(shape[i]);
    return text + "]";
}

// Strides count elements, so a row-major [2,3] tensor needs strides [3,1]. A dimension of size 1
// may have any stride, because its index never leaves 0.
bool isContiguous(const TensorRecord &record)
{
    std::int64_t expected = 1;
    for (std::size_t i = record.shape.size(); i-- > 0;) {
        if (record.shape[i] != 1 && record.strides[i] != expected)
            return false;
        expected *= record.shape[i];
    }
    return true;
}

float halfToFloat(std::uint16_t half)
{
    const std::uint32_t sign = (half & 0x8000u) << 16;
    const int exponent = (half >> 10) & 0x1f;
    const std::uint32_t mantissa = half & 0x3ffu;
    // Zero and subnormals have no implicit leading one: the value is the mantissa times 2^-24.
    // Multiplying by -1 also preserves negative zero.
    if (exponent == 0)
        return std::ldexp(static_cast<float>(mantissa), -24) * (sign ? -1.0f : 1.0f);
    // Infinity and NaN: the exponent stays all ones and the mantissa bits are carried over, so a
    // NaN remains a NaN.
    if (exponent == 31)
        return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
    // Rebiasing the exponent adds 127 - 15 = 112: 0x3c00 has exponent 15, which becomes 127 and
    // gives 1.0.
    return std::bit_cast<float>(sign | static_cast<std::uint32_t>(exponent + 112) << 23
                                | mantissa << 13);
}

template<typename T>
T load(const std::byte *at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

WeightStore::WeightStore(NemoArchive archive)
    : m_archive(std::move(archive))
{ }

SpeechResult<const NemoArchive::Tensor *>
WeightStore::find(const std::string &name, std::initializer_list<std::int64_t> shape) const
{
    const auto found = m_archive.tensors().find(name);
    if (found == m_archive.tensors().end())
        return speechFailure(SpeechErrorCode::WeightsMalformed,
                             "the weight " + name + " is missing");
    const auto &record = found->second.record;
    if (!std::equal(record.shape.begin(), record.shape.end(), shape.begin(), shape.end()))
        return speechFailure(SpeechErrorCode::WeightsMalformed,
                             name + " has shape " + shapeText(record.shape) + ", expected "
                                 + shapeText(std::vector<std::int64_t>(shape)));
    // copy relies on this filter: its default case takes whatever is not float, double or half to
    // be bfloat16.
    switch (record.type) {
    case StorageType::Float:
    case StorageType::Half:
    case StorageType::BFloat16:
    case StorageType::Double:
        return &found->second;
    default:
        return speechFailure(SpeechErrorCode::WeightsMalformed, name + " is not a float tensor");
    }
}

SpeechResult<const float *> WeightStore::get(const std::string &name,
                                             std::initializer_list<std::int64_t> shape)
{
    const auto tensor = find(name, shape);
    if (!tensor)
        return Failure {tensor.error()};
    const auto &record = tensor.value()->record;
    const auto *at = m_archive.file()->bytes().data() + tensor.value()->fileOffset;
    // The caller indexes the result as a plain float array, so type, layout and alignment must all
    // fit; a misaligned tensor is copied even if it is contiguous float32.
    if (record.type == StorageType::Float && isContiguous(record)
        && reinterpret_cast<std::uintptr_t>(at) % alignof(float) == 0) {
        std::size_t count = 1;
        for (auto size : shape)
            count *= static_cast<std::size_t>(size);
        m_mappedBytes += count * sizeof(float);
        return reinterpret_cast<const float *>(at);
    }
    auto copied = copy(name, shape);
    if (!copied)
        return Failure {copied.error()};
    return keep(std::move(copied).value());
}

SpeechResult<std::vector<float>> WeightStore::copy(const std::string &name,
                                                   std::initializer_list<std::int64_t> shape)
{
    const auto tensor = find(name, shape);
    if (!tensor)
        return Failure {tensor.error()};
    const auto &record = tensor.value()->record;
    const auto *base = m_archive.file()->bytes().data() + tensor.value()->fileOffset;
    const auto elementSize = storageElementSize(record.type);
    std::size_t count = 1;
    for (auto size : shape)
        count *= static_cast<std::size_t>(size);
    std::vector<float> values(count);
    // Counts like an odometer, last dimension fastest, so the output is row-major whatever the
    // strides. For shape [2,3] with strides [1,2], the fourth value has index [1,0] and comes from
    // element 1. An empty shape gives one value, element 0.
    std::vector<std::int64_t> index(record.shape.size(), 0);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t element = 0;
        for (std::size_t d = 0; d < index.size(); ++d)
            element += static_cast<std::uint64_t>(index[d] * record.strides[d]);
        const auto *at = base + element * elementSize;
        switch (record.type) {
        case StorageType::Float:
            values[i] = load<float>(at);
            break;
        case StorageType::Double:
            values[i] = static_cast<float>(load<double>(at));
            break;
        case StorageType::Half:
            values[i] = halfToFloat(load<std::uint16_t>(at));
            break;
        default: // bfloat16
            // The 16 bits are the upper half of a float32: 0x3f80 becomes 0x3f800000, which is
            // 1.0.
            values[i] = std::bit_cast<float>(std::uint32_t {load<std::uint16_t>(at)} << 16);
            break;
        }
        for (std::size_t d = index.size(); d-- > 0;) {
            if (++index[d] < record.shape[d])
                break;
            index[d] = 0;
        }
    }
    return values;
}

const float *WeightStore::keep(std::vector<float> buffer)
{
    m_ownedBytes += buffer.size() * sizeof(float);
    // Moving a vector keeps its heap block, so pointers returned earlier stay valid when m_owned
    // grows.
    m_owned.push_back(std::move(buffer));
    return m_owned.back().data();
}

const float *WeightReader::get(const std::string &name, std::initializer_list<std::int64_t> shape)
{
    if (m_error)
        return nullptr;
    auto result = m_store.get(name, shape);
    if (!result) {
        m_error = result.error();
        return nullptr;
    }
    return result.value();
}

std::vector<float> WeightReader::copy(const std::string &name,
                                      std::initializer_list<std::int64_t> shape)
{
    if (m_error)
        return {};
    auto result = m_store.copy(name, shape);
    if (!result) {
        m_error = result.error();
        return {};
    }
    return std::move(result).value();
}

SpeechResult<void> WeightReader::result() const
{
    if (m_error)
        return Failure {*m_error};
    return Success {};
}

// The added 1 gives seed 0 a state of 1; from a state of 0 the xorshift steps would produce
// nothing but zeros.
RandomWeights::RandomWeights(WeightStore &store, std::uint64_t seed)
    : m_store(store)
    , m_state(seed * 0x9e3779b97f4a7c15ull + 1)
{ }

const float *RandomWeights::uniform(std::size_t count, float spread, float centre)
{
    // xorshift64
    std::vector<float> values(count);
    for (auto &value : values) {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        // The top 24 bits fit a float exactly. Divided by 2^23 and less 1 they span [-1, 1):
        // 8388608 gives 0, hence the centre.
        value = centre + spread * (static_cast<float>(m_state >> 40) / 8388608.0f - 1.0f);
    }
    return m_store.keep(std::move(values));
}

// A uniform spread s has variance s*s/3, so this choice gives each weight variance 1/in; 300
// inputs give a spread of 0.1.
const float *RandomWeights::linear(std::size_t out, std::size_t in)
{
    return uniform(out * in, std::sqrt(3.0f / static_cast<float>(in)));
}

} // namespace quenrow::speech
