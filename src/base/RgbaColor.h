#pragma once

#include <QMetaType>

namespace quenrow {

// A colour in the sRGB colour space, each component from 0 to 1. Core code
// describes colours with it so that views and their tests agree without Qt Gui;
// a view turns it into a QColor with QColor::fromRgbF().
struct RgbaColor
{
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static constexpr RgbaColor rgb(double red, double green, double blue)
    {
        return {red, green, blue, 1};
    }
    static constexpr RgbaColor grey(double white) { return {white, white, white, 1}; }
    static constexpr RgbaColor white(double opacity = 1) { return {1, 1, 1, opacity}; }
    static constexpr RgbaColor black(double opacity = 1) { return {0, 0, 0, opacity}; }

    constexpr bool operator==(const RgbaColor &) const = default;
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::RgbaColor)
