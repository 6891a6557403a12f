#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace quenrow {

// A slider over an integer setting that moves in whole steps: its position
// times the step is the value in the setting's own units.
struct SliderRange
{
    qint64 minimum;
    qint64 maximum;
    qint64 step;
    // Whether a written value is held inside the range.
    bool clamped = true;

    int firstPosition() const { return int(minimum / step); }
    int lastPosition() const { return int(maximum / step); }
    // Where a stored value shows: the nearest whole step, not held at the ends.
    qint64 position(qint64 stored) const;
    // What moving the slider to `value` (in the setting's units) stores: whole
    // steps, held inside the range when clamped.
    qint64 write(double value) const;
    qint64 writeAt(int position) const { return write(double(position) * double(step)); }
};

// Value rules every settings pane shares.
class PaneValues
{
public:
    // What a slider stores for `value`: value / step rounded to the nearest whole
    // number (halves away from zero), times step, then held inside `bounds` when
    // given. A step of zero or less stores the value rounded.
    static qint64 sliderValue(double value, double step,
                              std::optional<std::pair<qint64, qint64>> bounds = std::nullopt);
    // `text` as a Markdown caption that shows every "~" as written: Qt's Markdown
    // reads "~…~" as strikethrough.
    static QString markdownCaption(const QString &text);

    PaneValues() = delete;
};

} // namespace quenrow
