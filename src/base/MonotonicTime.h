#pragma once

namespace quenrow {

// Seconds on CLOCK_MONOTONIC. It stands still while the system sleeps, so capture
// time stamps taken across a suspend never turn the sleep into a gap of silence.
double monotonicSeconds();

} // namespace quenrow
