#pragma once

#include <QColor>
#include <QWidget>

namespace quenrow {

// A rounded panel behind a group of controls, filled with the base colour when
// no fill is given.
class RoundedPanel : public QWidget
{
public:
    RoundedPanel(const QColor &fill, int radius, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const QColor m_fill;
    const int m_radius;
};

} // namespace quenrow
