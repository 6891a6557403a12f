/*
 * Maps an alert style to seven fixed colours. The braced lists fill the struct by position, so
 * their values must keep its member order: surface, the three foregrounds, secondary, accent,
 * danger.
 */
#include "alerts/AlertPalette.h"

namespace quenrow {

AlertPalette AlertPalette::forStyle(AlertStyle style)
{
    using C = RgbaColor;
    switch (style) {
    case AlertStyle::midnight:
        return {C::black(),
                C::white(),
                C::white(0.85),
                C::white(0.55),
                C::grey(0.22),
                C::rgb(1.0, 0.5, 0.3),
                C::rgb(0.72, 0.18, 0.18)};
    case AlertStyle::daylight:
        return {C::rgb(0.98, 0.96, 0.93),
                C::grey(0.1),
                C::grey(0.3),
                C::grey(0.45),
                C::grey(0.86),
                C::rgb(0.92, 0.39, 0.2),
                C::rgb(0.78, 0.2, 0.2)};
    case AlertStyle::glass:
        return {C::black(0.4),           C::white(),    C::white(0.85),
                C::white(0.6),           C::white(0.2), C::rgb(1.0, 0.55, 0.3),
                C::rgb(0.85, 0.25, 0.25)};
    case AlertStyle::spotlight:
        return {C::rgb(0.1, 0.09, 0.13), C::white(),    C::white(0.78),
                C::white(0.5),           C::white(0.1), C::rgb(1.0, 0.5, 0.3),
                C::rgb(0.78, 0.22, 0.22)};
    }
    // Reached only for a value outside the four cases; leaving out a default label lets the
    // compiler warn when a new style has no case.
    return AlertPalette();
}

} // namespace quenrow
