#pragma once

#include <QString>

namespace quenrow {

// Text rules of the preset library. Two texts are equal when canonically
// equivalent (a precomposed letter equals the letter and its combining mark) and
// ordered by the code points of their NFC forms, without case folding.
namespace SteeringPresetText {

inline constexpr qsizetype maximumUtf8Bytes = 8192;

bool equal(const QString &a, const QString &b);
bool less(const QString &a, const QString &b);
// Trimmed of white space and line breaks, not empty, at most 8,192 UTF-8 bytes.
bool isValid(const QString &text);

} // namespace SteeringPresetText

} // namespace quenrow
