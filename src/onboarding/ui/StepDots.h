#pragma once

#include "onboarding/OnboardingStep.h"

#include <QWidget>

namespace quenrow {

// One dot per onboarding step, in order; the current step's in the accent colour.
class StepDots : public QWidget
{
    Q_OBJECT

public:
    explicit StepDots(QWidget *parent = nullptr);

    OnboardingStep current() const { return m_current; }
    void setCurrent(OnboardingStep step);

    // The centre of a step's dot, in this widget's coordinates.
    QPointF dotCentre(OnboardingStep step) const;
    QColor dotColour(OnboardingStep step) const;

    static constexpr int diameter = 7;
    static constexpr int spacing = 6;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    OnboardingStep m_current = OnboardingStep::welcome;
};

} // namespace quenrow
