/*
 * Maps the double-click efforts to their raw values and labels, and parses a raw value by
 * comparing it with rawValue() of each entry in allResponseAssistantDoubleClickEfforts. Label and
 * raw value are not interchangeable: "xhigh" is shown as "Extra High", and only "xhigh" parses.
 */
#include "preferences/ResponseAssistantDoubleClickEffort.h"

namespace quenrow {

QString rawValue(ResponseAssistantDoubleClickEffort effort)
{
    switch (effort) {
    case ResponseAssistantDoubleClickEffort::high:
        return QStringLiteral("high");
    case ResponseAssistantDoubleClickEffort::xhigh:
        return QStringLiteral("xhigh");
    }
    return {};
}

std::optional<ResponseAssistantDoubleClickEffort>
responseAssistantDoubleClickEffortFromRawValue(QStringView text)
{
    for (const auto effort : allResponseAssistantDoubleClickEfforts) {
        if (rawValue(effort) == text)
            return effort;
    }
    return std::nullopt;
}

QString displayName(ResponseAssistantDoubleClickEffort effort)
{
    switch (effort) {
    case ResponseAssistantDoubleClickEffort::high:
        return QStringLiteral("High");
    case ResponseAssistantDoubleClickEffort::xhigh:
        return QStringLiteral("Extra High");
    }
    return {};
}

} // namespace quenrow
