#pragma once

#include "assistant/ResponseAssistantScrollDirection.h"

namespace quenrow {

// Keyboard scrolling of the answer for one showing of the panel. For now it
// only takes the calls: the answer does not scroll by shortcut yet.
class ResponseAssistantScrollController
{
public:
    // Stops scrolling and remembers where the answer stands.
    void cancel() { }
    void scroll(ResponseAssistantScrollDirection) { }
    void endScroll(ResponseAssistantScrollDirection) { }
};

} // namespace quenrow
