#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace quenrow {

// The profile's verbosity (ResponseAssistantProfile::Verbosity). Only stored and
// synced as a preference; no request reads it.
enum class ResponseAssistantVerbosity {
    terse,
    standard,
    conversational,
};

inline constexpr std::array<ResponseAssistantVerbosity, 3> allResponseAssistantVerbosities {
    ResponseAssistantVerbosity::terse, ResponseAssistantVerbosity::standard,
    ResponseAssistantVerbosity::conversational};

// The case name; also the id and the stored form.
QString rawValue(ResponseAssistantVerbosity verbosity);
// Exact, case-sensitive match of a raw value; none for any other text.
std::optional<ResponseAssistantVerbosity> responseAssistantVerbosityFromRawValue(QStringView text);

} // namespace quenrow
