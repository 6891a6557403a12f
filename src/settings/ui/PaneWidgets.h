#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace quenrow {

// The few building blocks the settings panes share: labels in the pane's type
// sizes, symbols, and the colours they use.
class PaneWidgets
{
public:
    static QColor secondary(const QWidget *widget);
    static QColor green();
    static QColor red();

    static QLabel *text(const QString &text, int pixelSize, QFont::Weight weight, QWidget *parent);
    static QLabel *secondaryText(const QString &text, int pixelSize, QWidget *parent);
    static void setColour(QWidget *widget, const QColor &colour);
    static void setMonospaced(QWidget *widget, int pixelSize);
    // A symbol in a label named after it, so tests and accessibility can tell which.
    static QLabel *symbol(const QString &name, int size, const QColor &colour, QWidget *parent);
    static void setSymbol(QLabel *label, const QString &name, int size, const QColor &colour);

    PaneWidgets() = delete;
};

} // namespace quenrow
