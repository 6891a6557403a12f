#pragma once

#include "speech/MappedFile.h"
#include "speech/PickleReader.h"
#include "speech/SpeechError.h"

#include <map>
#include <memory>
#include <span>
#include <string>

namespace quenrow::speech {

// A checkpoint as NeMo saves it: a tar holding model_config.yaml, model_weights.ckpt (a
// torch zip of the state dict) and artifacts such as the tokenizer. Every tensor is
// checked to lie inside its storage and the file; its bytes are used where they lie.
class NemoArchive
{
public:
    struct Tensor
    {
        TensorRecord record;
        std::uint64_t fileOffset = 0; // of the tensor's first element in the .nemo file
    };

    static SpeechResult<NemoArchive> open(const std::string &path);
    static SpeechResult<NemoArchive> fromFile(std::shared_ptr<const MappedFile> file);

    const std::string &configText() const { return m_config; }
    const std::map<std::string, Tensor> &tensors() const { return m_tensors; }
    // The bytes of an artifact, found by its name in the archive (a "nemo:" prefix and
    // leading folders are ignored); empty when there is none.
    std::span<const std::byte> artifact(const std::string &name) const;
    const std::shared_ptr<const MappedFile> &file() const { return m_file; }

private:
    std::shared_ptr<const MappedFile> m_file;
    std::string m_config;
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> m_members;
    std::map<std::string, Tensor> m_tensors;
};

} // namespace quenrow::speech
