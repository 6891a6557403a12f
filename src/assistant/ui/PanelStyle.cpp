/*
 * Converts the desktop's fonts and palette into what the answer panel draws with, and builds its
 * plain labels and rules. Colours pass both ways: palette() reads the widget palette into the view
 * model's colour type, and color() turns the model's results back into QColor for painting. No
 * state is kept between calls.
 */
#include "assistant/ui/PanelStyle.h"

#include "platform/symbols/ui/SystemSymbol.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPixmap>

namespace quenrow {

namespace {

RgbaColor rgba(const QColor &colour)
{
    return {colour.redF(), colour.greenF(), colour.blueF(), colour.alphaF()};
}

} // namespace

QFont PanelStyle::systemFont(int pixelSize, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Qt refuses a pixel size of 0 or less, so such a size becomes 1.
    font.setPixelSize(std::max(pixelSize, 1));
    font.setWeight(weight);
    return font;
}

QFont PanelStyle::fixedFont(int pixelSize, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(std::max(pixelSize, 1));
    font.setWeight(weight);
    return font;
}

QColor PanelStyle::color(const RgbaColor &colour)
{
    return QColor::fromRgbF(float(colour.red), float(colour.green), float(colour.blue),
                            float(colour.alpha));
}

ResponseAssistantViewModel::Palette PanelStyle::palette(const QPalette &palette)
{
    // The values fill the view model's palette by position, so their order must match it.
    return {rgba(palette.color(QPalette::Highlight)), rgba(palette.color(QPalette::WindowText)),
            rgba(palette.color(QPalette::PlaceholderText)), rgba(palette.color(QPalette::Window))};
}

QIcon PanelStyle::symbol(const QString &name, int size, const QColor &colour)
{
    // The application's ratio is the highest of its screens, so the image has enough pixels on
    // each of them; without an application it is drawn at 1.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    return QIcon(QPixmap::fromImage(SystemSymbol::image(name, size, colour, ratio)));
}

QLabel *PanelStyle::plainLabel(const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

void PanelStyle::setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    // Labels draw with WindowText, line edits with Text and buttons with ButtonText, so one call
    // suits all three.
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

QWidget *PanelStyle::divider(const QColor &secondary, QWidget *parent)
{
    auto *rule = new QWidget(parent);
    rule->setFixedHeight(1);
    // A plain QWidget paints no background by itself; this fills it with the Window colour set
    // below.
    rule->setAutoFillBackground(true);
    QColor colour = secondary;
    colour.setAlphaF(colour.alphaF() * 0.5f);
    QPalette palette = rule->palette();
    palette.setColor(QPalette::Window, colour);
    rule->setPalette(palette);
    return rule;
}

} // namespace quenrow
