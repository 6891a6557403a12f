#include "settings/ui/PaneWidgets.h"

#include "platform/symbols/ui/SystemSymbol.h"

#include <QFontDatabase>
#include <QLabel>

namespace quenrow {

QColor PaneWidgets::secondary(const QWidget *widget)
{
    QColor colour = widget->palette().color(QPalette::WindowText);
    colour.setAlphaF(0.6);
    return colour;
}

QColor PaneWidgets::green()
{
    return QColor(0x34, 0xc7, 0x59);
}

QColor PaneWidgets::red()
{
    return QColor(0xff, 0x3b, 0x30);
}

QLabel *PaneWidgets::text(const QString &text, int pixelSize, QFont::Weight weight, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

QLabel *PaneWidgets::secondaryText(const QString &text, int pixelSize, QWidget *parent)
{
    QLabel *label = PaneWidgets::text(text, pixelSize, QFont::Normal, parent);
    setColour(label, secondary(parent));
    return label;
}

void PaneWidgets::setColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

void PaneWidgets::setMonospaced(QWidget *widget, int pixelSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    widget->setFont(font);
}

QLabel *PaneWidgets::symbol(const QString &name, int size, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(parent);
    setSymbol(label, name, size, colour);
    return label;
}

void PaneWidgets::setSymbol(QLabel *label, const QString &name, int size, const QColor &colour)
{
    label->setObjectName(name);
    label->setPixmap(
        QPixmap::fromImage(SystemSymbol::image(name, size, colour, label->devicePixelRatioF())));
    label->setFixedSize(size, size);
}

} // namespace quenrow
