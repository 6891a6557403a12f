#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace quenrow {

// Fonts and colours shared by the Transcripts window's views. Sizes are pixels.
class ViewerStyle
{
public:
    // The window text at 60 %, for times, captions and placeholders.
    static QColor secondary(const QWidget *widget);
    static QFont font(const QFont &base, int pixelSize, QFont::Weight weight = QFont::Normal);
    static QFont monospaced(int pixelSize);
    // A plain-text label: titles and texts come from the user and are shown as typed.
    static QLabel *label(const QString &text, int pixelSize, QFont::Weight weight, QWidget *parent);
    static void setTextColour(QWidget *widget, const QColor &colour);
    // A symbol image of `size` pixels in `colour`.
    static QLabel *symbol(const QString &name, int size, const QColor &colour, QWidget *parent);

    ViewerStyle() = delete;
};

} // namespace quenrow
