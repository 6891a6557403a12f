/*
 * Qt::CustomizeWindowHint drops the default title-bar hints, so only the title and close button
 * named in the constructor remain.
 */
#include "onboarding/ui/OnboardingWindow.h"

namespace quenrow {

OnboardingWindow::OnboardingWindow(const QString &title, QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                  | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("onboardingWindow"));
    setWindowTitle(title);
    setFixedSize(width, height);
}

} // namespace quenrow
