#pragma once

#include "assistant/SteeringPreset.h"
#include "platform/windows/ui/SoftShadow.h"

#include <QWidget>

#include <optional>

class QListWidget;

namespace quenrow {

// The saved-preset list that floats above the steering composer: one 30-pixel
// row per matching preset, one to five rows high, on a nearly opaque rounded
// card with a soft shadow. The widget's rectangle includes the shadow's margin.
class SteeringPresetList : public QWidget
{
    Q_OBJECT

public:
    static constexpr int Padding = 4;
    static constexpr int ShadowMargin = 8;
    static constexpr qreal CornerRadius = 8;

    explicit SteeringPresetList(QWidget *parent = nullptr);

    void setPresets(const QList<SteeringPreset> &presets, int tableHeight, const QColor &secondary);
    // The card (without the shadow's margin) placed with its bottom at `bottom`.
    void place(int left, int right, int bottom);

    QListWidget *table() const { return m_table; }
    QRect card() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QListWidget *m_table = nullptr;
    QColor m_secondary;
    std::optional<SoftShadow> m_shadow;
    QSizeF m_shadowShape;
};

} // namespace quenrow
