/*
 * Converts the verbosity to and from its stored name. Both directions depend on rawValue(), so
 * changing one of its texts would make values stored under the old text parse to none.
 */
#include "preferences/ResponseAssistantVerbosity.h"

namespace quenrow {

QString rawValue(ResponseAssistantVerbosity verbosity)
{
    switch (verbosity) {
    case ResponseAssistantVerbosity::terse:
        return QStringLiteral("terse");
    case ResponseAssistantVerbosity::standard:
        return QStringLiteral("standard");
    case ResponseAssistantVerbosity::conversational:
        return QStringLiteral("conversational");
    }
    return {};
}

std::optional<ResponseAssistantVerbosity> responseAssistantVerbosityFromRawValue(QStringView text)
{
    for (const auto verbosity : allResponseAssistantVerbosities) {
        if (rawValue(verbosity) == text)
            return verbosity;
    }
    return std::nullopt;
}

} // namespace quenrow
