/*
 * Paints a row of dots, one for each onboarding step, and highlights the current one. setCurrent()
 * stores the step and schedules a repaint; paintEvent() then asks dotCentre() and dotColour()
 * about each step. Size and positions both come from `diameter` and `spacing`, so they stay in
 * agreement.
 */
#include "onboarding/ui/StepDots.h"

#include <QPainter>

namespace quenrow {

StepDots::StepDots(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StepDots::setCurrent(OnboardingStep step)
{
    if (m_current == step)
        return;
    m_current = step;
    update();
}

QSize StepDots::sizeHint() const
{
    // There is one gap fewer than dots: four steps would give 4 × 7 + 3 × 6 = 46 wide and 7 high.
    const int count = int(OnboardingSteps::allCases().size());
    return {count * diameter + (count - 1) * spacing, diameter};
}

QPointF StepDots::dotCentre(OnboardingStep step) const
{
    // Uses the raw value as a zero-based position, so the values must run without gaps to fit
    // sizeHint(). Raw value 2 gives left 26 and centre 29.5.
    const double left = OnboardingSteps::rawValue(step) * (diameter + spacing);
    return {left + diameter / 2.0, height() / 2.0};
}

QColor StepDots::dotColour(OnboardingStep step) const
{
    if (step == m_current)
        return palette().color(QPalette::Highlight);
    // The secondary text colour (60 % of the text's) at 30 %.
    QColor colour = palette().color(QPalette::WindowText);
    // Multiplied by the palette colour's own alpha, so an opaque text colour ends at 0.18 and a
    // translucent one fainter still.
    colour.setAlphaF(0.6 * 0.3 * colour.alphaF());
    return colour;
}

void StepDots::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (const OnboardingStep step : OnboardingSteps::allCases()) {
        painter.setBrush(dotColour(step));
        painter.drawEllipse(dotCentre(step), diameter / 2.0, diameter / 2.0);
    }
}

} // namespace quenrow
