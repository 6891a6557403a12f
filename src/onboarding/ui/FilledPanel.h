#pragma once

#include <QColor>
#include <QWidget>

namespace quenrow {

// A rounded rectangle filled in one colour behind whatever is laid out in it:
// the ground of the permission rows and the restart banner.
class FilledPanel : public QWidget
{
    Q_OBJECT

public:
    explicit FilledPanel(QWidget *parent = nullptr);

    // Unset, the palette's base colour.
    void setFill(const QColor &fill);
    QColor fill() const;

    static constexpr int cornerRadius = 10;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
};

} // namespace quenrow
