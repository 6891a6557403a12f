#pragma once

#include "speech/SpeechError.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sentencepiece {
class SentencePieceProcessor;
}

namespace quenrow::speech {

// The model's SentencePiece vocabulary: token pieces and text.
class Tokenizer
{
public:
    ~Tokenizer();

    static SpeechResult<std::unique_ptr<Tokenizer>> load(std::span<const std::byte> model,
                                                         int expectedPieces);

    // The piece with its word-start marker turned into a space.
    std::string tokenText(int id) const;
    bool startsWord(int id) const;
    bool isPunctuation(int id) const;
    // Control pieces (<unk>, <|...|> markers) that are never part of a transcript.
    bool isSpecial(int id) const;
    std::string decode(const std::vector<int> &ids) const;

private:
    Tokenizer();

    std::unique_ptr<sentencepiece::SentencePieceProcessor> m_processor;
    std::vector<bool> m_punctuation;
    std::vector<bool> m_special;
};

} // namespace quenrow::speech
