/*
 * Makes the labels and colours shared by the onboarding pages, deriving accent and secondary
 * colours from a widget's palette. The label builders set colours and fonts once, when the label
 * is made.
 */
#include "onboarding/ui/OnboardingStyle.h"

#include "platform/symbols/ui/SystemSymbol.h"

#include <QLabel>

namespace quenrow {

QColor OnboardingStyle::accent(const QWidget *widget)
{
    return widget->palette().color(QPalette::Highlight);
}

QColor OnboardingStyle::secondary(const QWidget *widget)
{
    QColor colour = widget->palette().color(QPalette::WindowText);
    // Part transparency dims the text against whatever lies behind it, in light and dark palettes
    // alike.
    colour.setAlphaF(0.6);
    return colour;
}

QColor OnboardingStyle::green()
{
    return QColor(0x34, 0xc7, 0x59);
}

QLabel *OnboardingStyle::text(const QString &text, int pixelSize, QFont::Weight weight,
                              QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // QLabel would otherwise detect markup by itself, and a calendar title such as <b>Work</b>
    // would show as bold text instead of as typed.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

QLabel *OnboardingStyle::secondaryText(const QString &text, int pixelSize, QWidget *parent)
{
    QLabel *label = OnboardingStyle::text(text, pixelSize, QFont::Normal, parent);
    QPalette palette = label->palette();
    // The colour comes from the parent's palette, so parent must not be null here.
    palette.setColor(QPalette::WindowText, secondary(parent));
    label->setPalette(palette);
    label->setWordWrap(true);
    return label;
}

QLabel *OnboardingStyle::symbol(const QString &name, int size, const QColor &colour,
                                QWidget *parent)
{
    auto *label = new QLabel(parent);
    setSymbol(label, name, size, colour);
    return label;
}

// Can be called again on the same label to switch its symbol, which also renames the label. The
// pixmap is drawn for the label's pixel ratio, while the fixed size stays in logical pixels.
void OnboardingStyle::setSymbol(QLabel *label, const QString &name, int size, const QColor &colour)
{
    label->setObjectName(name);
    label->setPixmap(
        QPixmap::fromImage(SystemSymbol::image(name, size, colour, label->devicePixelRatioF())));
    label->setFixedSize(size, size);
}

} // namespace quenrow
