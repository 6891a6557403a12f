/*
 * Stateless helpers that give the viewer's widgets their fonts, colours, labels and symbol images.
 * The functions that create a label hand it to the given parent, which then owns it.
 */
#include "transcripts/ui/ViewerStyle.h"

#include "platform/symbols/ui/SystemSymbol.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPixmap>

namespace quenrow {

QColor ViewerStyle::secondary(const QWidget *widget)
{
    QColor colour = widget->palette().color(QPalette::WindowText);
    colour.setAlphaF(0.6);
    return colour;
}

QFont ViewerStyle::font(const QFont &base, int pixelSize, QFont::Weight weight)
{
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont ViewerStyle::monospaced(int pixelSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    return font;
}

QLabel *ViewerStyle::label(const QString &text, int pixelSize, QFont::Weight weight,
                           QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Set before the text, so that QLabel does not guess the format and take typed tags for rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font(label->font(), pixelSize, weight));
    return label;
}

void ViewerStyle::setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    // Both roles are set because a QLabel paints with WindowText, while text editors and item
    // views use Text.
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

QLabel *ViewerStyle::symbol(const QString &name, int size, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    // Drawn for the label's pixel ratio, while the label itself is fixed at `size` by `size`.
    label->setPixmap(
        QPixmap::fromImage(SystemSymbol::image(name, size, colour, label->devicePixelRatioF())));
    label->setFixedSize(size, size);
    return label;
}

} // namespace quenrow
