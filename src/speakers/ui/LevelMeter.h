#pragma once

#include <QColor>
#include <QWidget>

namespace quenrow {

// The input level of the latest microphone buffer as a bar over a faint track: green,
// orange once it runs hot. Follows every update as it comes, without smoothing.
class LevelMeter : public QWidget
{
    Q_OBJECT

public:
    static constexpr int Height = 8;
    static constexpr float HotLevel = 0.7f;

    explicit LevelMeter(QWidget *parent = nullptr);

    float level() const { return m_level; }
    void setLevel(float level);

    // The share of the width the bar takes, 0 to 1 (0 for a level that is no number).
    static double barFraction(float level);
    static QColor barColour(float level);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    float m_level = 0.0f;
};

} // namespace quenrow
