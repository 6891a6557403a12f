#pragma once

#include "api/WebhookAddress.h"

#include <QString>

namespace quenrow {

// What saving the webhook field of a paired app means: remove the webhook, save
// an address, or refuse the text.
struct WebhookEntry
{
    enum class Outcome { remove, save, reject };

    Outcome outcome = Outcome::reject;
    // For `save`: the text as typed, without surrounding spaces and tabs.
    WebhookAddress address;

    // Any parsed http or https address is taken, scheme in any letter case, even
    // without a host.
    static WebhookEntry check(const QString &typed);
};

} // namespace quenrow
