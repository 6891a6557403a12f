#pragma once

namespace quenrow {

// The two ways the answer panel scrolls by shortcut.
enum class ResponseAssistantScrollDirection { up, down };

} // namespace quenrow
