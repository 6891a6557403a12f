#pragma once

#include "base/Result.h"

#include <QString>
#include <QUrl>

namespace quenrow {

class UserDefaults;

// The address of a language-model API: a base address from the user defaults
// (the built-in one when the key is absent or blank) followed by a fixed path.
// The API key travels with every request, so only https is accepted, except on
// a loopback host, where nothing crosses the network.
class LanguageModelEndpoint
{
public:
    // The full URL, or, as the failure, the configured base address that was refused.
    static Result<QUrl, QString> resolve(const UserDefaults &defaults, const QString &key,
                                         const QString &builtInBase, const QString &path);
    static bool isAcceptable(const QUrl &base);
};

} // namespace quenrow
