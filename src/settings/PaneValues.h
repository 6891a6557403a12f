#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace quenrow {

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
