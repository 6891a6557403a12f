#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace quenrow {

// The type sizes and colours the onboarding pages share.
class OnboardingStyle
{
public:
    static QColor accent(const QWidget *widget);
    static QColor secondary(const QWidget *widget);
    static QColor green();

    static QLabel *text(const QString &text, int pixelSize, QFont::Weight weight, QWidget *parent);
    // Secondary colour, wrapping onto as many lines as it needs.
    static QLabel *secondaryText(const QString &text, int pixelSize, QWidget *parent);
    // A named symbol in a label named after it, so tests and accessibility can tell which.
    static QLabel *symbol(const QString &name, int size, const QColor &colour, QWidget *parent);
    static void setSymbol(QLabel *label, const QString &name, int size, const QColor &colour);

    OnboardingStyle() = delete;
};

} // namespace quenrow
