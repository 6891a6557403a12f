#pragma once

#include "assistant/ResponseAssistantViewModel.h"
#include "base/RgbaColor.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

class QLabel;
class QPalette;
class QWidget;

namespace quenrow {

// The answer panel's fonts, colours and small widgets. Sizes are logical pixels.
class PanelStyle
{
public:
    // The desktop's sans-serif at a pixel size.
    static QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal);
    // The desktop's fixed-pitch font at the same size and weight.
    static QFont fixedFont(int pixelSize, QFont::Weight weight = QFont::Normal);
    static QColor color(const RgbaColor &colour);
    static ResponseAssistantViewModel::Palette palette(const QPalette &palette);
    static QIcon symbol(const QString &name, int size, const QColor &colour);
    // A label that shows its text as typed, never as rich text.
    static QLabel *plainLabel(const QFont &font, QWidget *parent);
    static void setTextColour(QWidget *widget, const QColor &colour);
    // A 1-pixel rule in the secondary colour at half opacity.
    static QWidget *divider(const QColor &secondary, QWidget *parent);

    PanelStyle() = delete;
};

} // namespace quenrow
