/*
 * Converts between stored integers and slider steps, and escapes tildes for captions; both
 * branches of write() go through sliderValue(), which rounds first and applies the bounds last.
 */
#include "settings/PaneValues.h"

#include <algorithm>
#include <cmath>

namespace quenrow {

qint64 SliderRange::position(qint64 stored) const
{
    return std::llround(double(stored) / double(step));
}

qint64 SliderRange::write(double value) const
{
    if (clamped)
        return PaneValues::sliderValue(value, double(step), std::pair(minimum, maximum));
    return PaneValues::sliderValue(value, double(step));
}

qint64 PaneValues::sliderValue(double value, double step,
                               std::optional<std::pair<qint64, qint64>> bounds)
{
    double stored = step > 0 ? std::round(value / step) * step : std::round(value);
    // NaN would pass through std::clamp and has no defined llround result, so it becomes 0, as
    // infinity does; bounds may then raise that 0 to their minimum.
    if (!std::isfinite(stored))
        stored = 0;
    // Kept inside what a 64-bit integer holds before converting.
    stored = std::clamp(stored, -9.0e18, 9.0e18);
    auto result = static_cast<qint64>(std::llround(stored));
    if (bounds)
        result = std::clamp(result, bounds->first, bounds->second);
    return result;
}

QString PaneValues::markdownCaption(const QString &text)
{
    QString escaped = text;
    escaped.replace(u'~', QStringLiteral("\\~"));
    return escaped;
}

} // namespace quenrow
