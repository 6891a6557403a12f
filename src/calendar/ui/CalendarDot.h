#pragma once

#include <QColor>
#include <QWidget>

namespace quenrow {

// The 10-point dot in a calendar's colour that leads its row; grey when the
// source names no colour, or one that does not parse.
class CalendarDot : public QWidget
{
    Q_OBJECT

public:
    explicit CalendarDot(const QString &colorName, QWidget *parent = nullptr);

    QColor colour() const { return m_colour; }
    static QColor colourFor(const QString &colorName);

    static constexpr int diameter = 10;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_colour;
};

} // namespace quenrow
