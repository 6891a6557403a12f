#pragma once

#include <QWidget>

namespace quenrow {

// The onboarding window: fixed at 600 × 560, with a close button and no other
// window controls. Closing only hides it.
class OnboardingWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int width = 600;
    static constexpr int height = 560;

    explicit OnboardingWindow(const QString &title, QWidget *parent = nullptr);
};

} // namespace quenrow
