#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QVarLengthArray>

#include <functional>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLayout;
class QCheckBox;
class QLineEdit;
class QSlider;
class QVBoxLayout;
class QWidget;

namespace quenrow {

struct SliderRange;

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
    // Grey at `alpha`: the fill behind a list.
    static QColor faintGrey(double alpha);

    static QLabel *text(const QString &text, int pixelSize, QFont::Weight weight, QWidget *parent);
    static QLabel *secondaryText(const QString &text, int pixelSize, QWidget *parent);
    static void setColour(QWidget *widget, const QColor &colour);
    static void setMonospaced(QWidget *widget, int pixelSize);
    // A symbol in a label named after it, so tests and accessibility can tell which.
    static QLabel *symbol(const QString &name, int size, const QColor &colour, QWidget *parent);
    static void setSymbol(QLabel *label, const QString &name, int size, const QColor &colour);

    // Secondary text that wraps, under a control or a title.
    static QLabel *caption(const QString &text, QWidget *parent, int pixelSize = 11);
    // A toggle with its caption below, in one column, the caption under the toggle's text.
    static QWidget *withCaption(QCheckBox *box, QLabel *caption, QWidget *parent);
    // A slider's value beside its title, in small monospaced secondary text.
    static QLabel *valueLabel(QWidget *parent);
    // A horizontal slider over the range's positions, one step per key press or
    // page; a move hands what the range stores for it to `write`.
    static QSlider *stepSlider(const SliderRange &range, std::function<void(qint64)> write,
                               QWidget *parent);
    // A column of a title with `value` on its right, and the slider below.
    static QVBoxLayout *sliderColumn(const QString &title, int titlePixelSize, QLabel *value,
                                     QSlider *slider, QWidget *parent);

    // A caption in Markdown (text in backquotes shows monospaced); "~" shows as written.
    static QLabel *markdownCaption(const QString &text, int pixelSize, QWidget *parent);

    // Setters for a pane's refresh: they emit no signal, and a field whose text
    // already equals the value is left alone so its caret stays.
    static void setChecked(QAbstractButton *button, bool checked);
    static void setText(QLineEdit *field, const QString &text);
    static void setCurrentIndex(QComboBox *box, int index);
    // Held at the slider's ends, so a stored value outside them is shown at one.
    static void setSliderPosition(QSlider *slider, qint64 position);

    PaneWidgets() = delete;
};

// Holds the layouts of a widget's ancestors while it lives. Showing a child of a
// visible widget lays out every ancestor on the spot, re-measuring each wrapped
// text; held, they are laid out later by the event loop, from the layout requests
// the changes posted, as after any other change.
class LayoutHold
{
public:
    explicit LayoutHold(QWidget *widget);
    ~LayoutHold();
    LayoutHold(const LayoutHold &) = delete;
    LayoutHold &operator=(const LayoutHold &) = delete;

private:
    QVarLengthArray<QLayout *, 8> m_held;
};

} // namespace quenrow
