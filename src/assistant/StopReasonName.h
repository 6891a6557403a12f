#pragma once

#include "assistant/AnthropicStreamEvent.h"

#include <QString>

namespace quenrow {

// How logs and the journal name a stop reason: the case name ("endTurn" …
// "pauseTurn"), or `other("…")` with the provider's text as a quoted literal,
// so a hostile or odd value can never break a log line or a record apart.
QString stopReasonName(const AnthropicStopReason &reason);

} // namespace quenrow
