/*
 * Loads a serialized SentencePiece model and answers questions about its pieces by id. load builds
 * the processor, compares its piece count with the one the caller expects, then classifies each
 * piece once into two tables indexed by id. isPunctuation and isSpecial read only those tables,
 * while tokenText, startsWord and decode ask the processor on each call.
 */
#include "speech/Tokenizer.h"

#include <array>
#include <sentencepiece_processor.h>
#include <string_view>

namespace quenrow::speech {

namespace {

constexpr std::string_view WordStart = "\xe2\x96\x81"; // U+2581

// Holds when the whole piece is punctuation: "..." passes and "a." fails. A piece that begins with
// the word-start marker fails too, since that marker is not in the list below.
bool isPunctuationText(std::string_view piece)
{
    static constexpr std::array<std::string_view, 12> wide {
        "\xc2\xbf",     "\xc2\xa1",     "\xc2\xab",     "\xc2\xbb",
        "\xe2\x80\xa6", "\xe2\x80\x9c", "\xe2\x80\x9d", "\xe2\x80\x9e",
        "\xe2\x80\x98", "\xe2\x80\x99", "\xe2\x80\x94", "\xe2\x80\x93"};
    if (piece.empty())
        return false;
    while (!piece.empty()) {
        // Held in a signed char, bytes from 0x80 up would be negative and pass for ASCII in the
        // next test.
        const auto c = static_cast<unsigned char>(piece.front());
        if (c < 0x80) {
            if (!((c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`')
                  || (c >= '{' && c <= '~')))
                return false;
            piece.remove_prefix(1);
            continue;
        }
        bool matched = false;
        for (auto mark : wide) {
            if (piece.starts_with(mark)) {
                piece.remove_prefix(mark.size());
                matched = true;
                break;
            }
        }
        if (!matched)
            return false;
    }
    return true;
}

} // namespace

// Defined here, like the destructor, because the header only forward-declares the processor and
// unique_ptr needs the complete type to delete it.
Tokenizer::Tokenizer()
    : m_processor(std::make_unique<sentencepiece::SentencePieceProcessor>())
{ }

Tokenizer::~Tokenizer() = default;

SpeechResult<std::unique_ptr<Tokenizer>> Tokenizer::load(std::span<const std::byte> model,
                                                         int expectedPieces)
{
    if (model.empty())
        return speechFailure(SpeechErrorCode::TokenizerInvalid, "tokenizer.model is missing");
    std::unique_ptr<Tokenizer> tokenizer(new Tokenizer);
    const auto status = tokenizer->m_processor->LoadFromSerializedProto(
        {reinterpret_cast<const char *>(model.data()), model.size()});
    if (!status.ok())
        return speechFailure(SpeechErrorCode::TokenizerInvalid, status.ToString());
    const int pieces = tokenizer->m_processor->GetPieceSize();
    if (pieces != expectedPieces)
        return speechFailure(SpeechErrorCode::TokenizerInvalid,
                             "it has " + std::to_string(pieces) + " pieces, the model "
                                 + std::to_string(expectedPieces));
    for (int id = 0; id < pieces; ++id) {
        const auto &piece = tokenizer->m_processor->IdToPiece(id);
        // The length test keeps out "<|>", whose single bar would satisfy both ends, and the empty
        // "<||>".
        const bool marker = piece.size() > 4 && piece.starts_with("<|") && piece.ends_with("|>");
        tokenizer->m_special.push_back(
            tokenizer->m_processor->IsControl(id) || tokenizer->m_processor->IsUnknown(id)
            || tokenizer->m_processor->IsUnused(id) || marker || piece == "<pad>");
        tokenizer->m_punctuation.push_back(isPunctuationText(piece));
    }
    return tokenizer;
}

std::string Tokenizer::tokenText(int id) const
{
    std::string text = m_processor->IdToPiece(id);
    // The search resumes at the space just written, so every marker in the piece is replaced, not
    // only a leading one.
    for (auto at = text.find(WordStart); at != std::string::npos; at = text.find(WordStart, at))
        text.replace(at, WordStart.size(), " ");
    return text;
}

bool Tokenizer::startsWord(int id) const
{
    return m_processor->IdToPiece(id).starts_with(WordStart);
}

bool Tokenizer::isPunctuation(int id) const
{
    return id >= 0 && id < static_cast<int>(m_punctuation.size()) && m_punctuation[id];
}

// An id outside the table counts as special, whereas isPunctuation denies it: with 100 pieces, id
// 100 is special and not punctuation.
bool Tokenizer::isSpecial(int id) const
{
    return id < 0 || id >= static_cast<int>(m_special.size()) || m_special[id];
}

std::string Tokenizer::decode(const std::vector<int> &ids) const
{
    std::string text;
    m_processor->Decode(ids, &text).IgnoreError();
    return text;
}

} // namespace quenrow::speech
