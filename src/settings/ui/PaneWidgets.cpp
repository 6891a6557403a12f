/*
 * Supplies the panes with shared colours, label and slider builders, and setters that update a
 * control without emitting its signals. The builders set font and palette on each widget directly,
 * so a colour is fixed when it is applied. LayoutHold stands apart: for as long as it lives, it
 * switches off the layouts above a widget.
 */
#include "settings/ui/PaneWidgets.h"

#include "platform/symbols/ui/SystemSymbol.h"
#include "settings/PaneValues.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace quenrow {

// The window text colour at 60 percent opacity, taken from the palette as it is now; a later
// palette change does not reach colours already handed out.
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

QColor PaneWidgets::orange()
{
    return QColor(0xff, 0x95, 0x00);
}

QColor PaneWidgets::faintGrey(double alpha)
{
    QColor grey(Qt::gray);
    grey.setAlphaF(alpha);
    return grey;
}

QLabel *PaneWidgets::text(const QString &text, int pixelSize, QFont::Weight weight, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Names and other outside strings appear literally, even if they contain markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

// The parent must not be null here, since the colour is read from its palette.
QLabel *PaneWidgets::secondaryText(const QString &text, int pixelSize, QWidget *parent)
{
    QLabel *label = PaneWidgets::text(text, pixelSize, QFont::Normal, parent);
    setColour(label, secondary(parent));
    return label;
}

// Sets three roles because widgets draw their text with different ones: labels with WindowText,
// buttons with ButtonText, line edits with Text.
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

// Replaces the label's object name with the symbol's name, so a name set earlier is lost. The
// pixel ratio is read once, at this call.
void PaneWidgets::setSymbol(QLabel *label, const QString &name, int size, const QColor &colour)
{
    label->setObjectName(name);
    label->setPixmap(
        QPixmap::fromImage(SystemSymbol::image(name, size, colour, label->devicePixelRatioF())));
    label->setFixedSize(size, size);
}

QLabel *PaneWidgets::caption(const QString &text, QWidget *parent, int pixelSize)
{
    QLabel *label = secondaryText(text, pixelSize, parent);
    label->setWordWrap(true);
    return label;
}

QWidget *PaneWidgets::withCaption(QCheckBox *box, QLabel *caption, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *stack = new QVBoxLayout(row);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    stack->addWidget(box);
    // Lines the caption up with the box's text by skipping the indicator and a gap of 4. With an
    // indicator 16 wide, the caption starts at 20.
    caption->setContentsMargins(box->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 4, 0, 0, 0);
    stack->addWidget(caption);
    return row;
}

QLabel *PaneWidgets::valueLabel(QWidget *parent)
{
    QLabel *label = secondaryText(QString(), 11, parent);
    setMonospaced(label, 11);
    setColour(label, secondary(parent));
    return label;
}

// The callback receives range.writeAt(position), not the raw slider position. The range is set
// before connecting, because a first position above 0 moves the new slider's value and would
// otherwise cause a write nobody asked for.
QSlider *PaneWidgets::stepSlider(const SliderRange &range, std::function<void(qint64)> write,
                                 QWidget *parent)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(range.firstPosition(), range.lastPosition());
    slider->setSingleStep(1);
    slider->setPageStep(1);
    QObject::connect(
        slider, &QSlider::valueChanged, slider,
        [range, write = std::move(write)](int position) { write(range.writeAt(position)); });
    return slider;
}

// The returned column has no parent yet; the caller has to add it to a layout, which then owns it.
QVBoxLayout *PaneWidgets::sliderColumn(const QString &title, int titlePixelSize, QLabel *value,
                                       QSlider *slider, QWidget *parent)
{
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    auto *header = new QHBoxLayout;
    header->addWidget(text(title, titlePixelSize, QFont::Normal, parent));
    header->addStretch(1);
    header->addWidget(value);
    column->addLayout(header);
    column->addWidget(slider);
    return column;
}

QLabel *PaneWidgets::markdownCaption(const QString &text, int pixelSize, QWidget *parent)
{
    QLabel *label = secondaryText(PaneValues::markdownCaption(text), pixelSize, parent);
    // Overrides the plain format set by text(), which would show the Markdown marks as characters.
    label->setTextFormat(Qt::MarkdownText);
    label->setWordWrap(true);
    return label;
}

// Blocks signals during the change, so handlers of toggled do not take a refresh from the program
// for a user's choice.
void PaneWidgets::setChecked(QAbstractButton *button, bool checked)
{
    if (button->isChecked() == checked)
        return;
    const QSignalBlocker blocker(button);
    button->setChecked(checked);
}

void PaneWidgets::setText(QLineEdit *field, const QString &text)
{
    // Besides saving work, this protects typing in progress: QLineEdit::setText moves the cursor
    // to the end and clears the undo history even for equal text.
    if (field->text() == text)
        return;
    const QSignalBlocker blocker(field);
    field->setText(text);
}

void PaneWidgets::setCurrentIndex(QComboBox *box, int index)
{
    if (box->currentIndex() == index)
        return;
    const QSignalBlocker blocker(box);
    box->setCurrentIndex(index);
}

// Takes a slider position, not the value it stands for, and emits nothing, so the write callback
// of stepSlider() stays quiet. Clamping happens in 64 bits before narrowing: on a slider from 0 to
// 10, 4294967299 becomes 10, whereas narrowing first would give 3.
void PaneWidgets::setSliderPosition(QSlider *slider, qint64 position)
{
    const int shown = int(std::clamp<qint64>(position, slider->minimum(), slider->maximum()));
    if (slider->value() == shown)
        return;
    const QSignalBlocker blocker(slider);
    slider->setValue(shown);
}

// Starts at the parent, so the widget's own layout keeps working, and includes the window's layout
// if the walk gets that far. With a card in a page that has no layout, only layouts below the page
// are held.
LayoutHold::LayoutHold(QWidget *widget)
{
    // The ancestors Qt would lay out: up to the first without a layout, or the window.
    for (QWidget *ancestor = widget->parentWidget(); ancestor;
         ancestor = ancestor->parentWidget()) {
        QLayout *layout = ancestor->layout();
        if (!layout)
            break;
        // One held further out stays held until that hold ends.
        if (layout->isEnabled()) {
            layout->setEnabled(false);
            m_held.append(layout);
        }
        if (ancestor->isWindow())
            break;
    }
}

// Re-enables just the layouts this hold switched off itself. They must still exist, so the held
// ancestors have to outlive this object.
LayoutHold::~LayoutHold()
{
    for (QLayout *layout : m_held)
        layout->setEnabled(true);
}

} // namespace quenrow
