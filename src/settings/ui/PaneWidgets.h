#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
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
    // Warnings that block a feature.
    static QColor orange();

    static QLabel *text(const QString &text, int pixelSize, QFont::Weight weight, QWidget *parent);
    static QLabel *secondaryText(const QString &text, int pixelSize, QWidget *parent);
    static void setColour(QWidget *widget, const QColor &colour);
    static void setMonospaced(QWidget *widget, int pixelSize);
    // A symbol in a label named after it, so tests and accessibility can tell which.
    static QLabel *symbol(const QString &name, int size, const QColor &colour, QWidget *parent);
    static void setSymbol(QLabel *label, const QString &name, int size, const QColor &colour);

    // A caption in Markdown (text in backquotes shows monospaced); "~" shows as written.
    static QLabel *markdownCaption(const QString &text, int pixelSize, QWidget *parent);

    // Setters for a pane's refresh: they emit no signal, and a field whose text
    // already equals the value is left alone so its caret stays.
    static void setChecked(QAbstractButton *button, bool checked);
    static void setText(QLineEdit *field, const QString &text);
    static void setCurrentIndex(QComboBox *box, int index);

    PaneWidgets() = delete;
};

} // namespace quenrow
