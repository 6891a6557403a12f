#pragma once

#include <QString>

#include <optional>

namespace quenrow {

// The whole file decoded as UTF-8, a byte-order mark kept as a character; none
// when it cannot be read or is not valid UTF-8. `byteCount`, when given, receives
// the number of bytes read, which is also the text's size in UTF-8.
std::optional<QString> readUtf8File(const QString &path, qsizetype *byteCount = nullptr);

} // namespace quenrow
