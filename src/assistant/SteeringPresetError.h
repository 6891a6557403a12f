#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace quenrow {

// The preset library's own failures, each with the text the user sees.
enum class SteeringPresetStoreError {
    empty,
    textTooLong,
    libraryFull,
    invalidData,
    localUnavailable,
    cloudQuota,
};

QString description(SteeringPresetStoreError error);

// What the preset library and its storage throw: one of the library's own
// failures, or a file or JSON problem carrying its own description.
class SteeringPresetError : public std::runtime_error
{
public:
    explicit SteeringPresetError(SteeringPresetStoreError code);
    static SteeringPresetError other(const QString &description);

    // None for a file or JSON problem.
    std::optional<SteeringPresetStoreError> code() const { return m_code; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    SteeringPresetError(std::optional<SteeringPresetStoreError> code, const QString &description);

    std::optional<SteeringPresetStoreError> m_code;
};

} // namespace quenrow
