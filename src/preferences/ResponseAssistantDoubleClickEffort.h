#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace quenrow {

// The effort of the secondary answer ("Double Click"); the raw value is also the
// request's effort.
enum class ResponseAssistantDoubleClickEffort {
    high,
    xhigh,
};

inline constexpr std::array<ResponseAssistantDoubleClickEffort, 2>
    allResponseAssistantDoubleClickEfforts {ResponseAssistantDoubleClickEffort::high,
                                            ResponseAssistantDoubleClickEffort::xhigh};

QString rawValue(ResponseAssistantDoubleClickEffort effort);
// Exact, case-sensitive match of a raw value; none for any other text.
std::optional<ResponseAssistantDoubleClickEffort>
responseAssistantDoubleClickEffortFromRawValue(QStringView text);
QString displayName(ResponseAssistantDoubleClickEffort effort);

} // namespace quenrow
