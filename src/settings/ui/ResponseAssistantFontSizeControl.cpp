/*
 * Edits the stored answer font size with a slider and a reset button. Both write only to the
 * preferences; the value label and the button's enabled state follow when refresh() runs, which is
 * also where a size changed elsewhere reaches the slider. The slider carries a property by which
 * an accessibility factory, installed once per process, recognises it and supplies an interface
 * that speaks the value with its unit.
 */
#include "settings/ui/ResponseAssistantFontSizeControl.h"

#include "preferences/UserPreferences.h"
#include "settings/AssistantPaneTexts.h"
#include "settings/ui/PaneWidgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace quenrow {

namespace {

using Slider = AssistantPaneTexts::Slider;

// Set by the control's constructor and tested by pointsSliderFactory, to tell this slider from the
// application's other sliders.
const char pointsSliderProperty[] = "quenrowPointsSlider";

// Assistive technology reads the slider's value as "17 points", not a bare number.
class PointsSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit PointsSliderAccessible(QSlider *slider)
        : QAccessibleWidget(slider, QAccessible::Slider)
    { }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The base class does not know of the value interface added here, so it has to be handed
        // out explicitly. The cast matters: with two base classes, the value interface lies at
        // another address than the object's start, and a void pointer cannot correct that later.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return AssistantPaneTexts::pointsAccessibleValue(slider()->value());
        return QAccessibleWidget::text(kind);
    }

    QVariant currentValue() const override { return slider()->value(); }
    // setValue() keeps the number within the slider's range and emits valueChanged, so a change
    // made through assistive technology is stored just like a drag.
    void setCurrentValue(const QVariant &value) override { slider()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return slider()->singleStep(); }

private:
    // The cast holds because the constructor accepts nothing but a QSlider.
    QSlider *slider() const { return static_cast<QSlider *>(widget()); }
};

// Returning null passes the object on, so other widgets and unmarked sliders keep their usual
// interface. Qt takes ownership of the one returned.
QAccessibleInterface *pointsSliderFactory(const QString &, QObject *object)
{
    auto *slider = qobject_cast<QSlider *>(object);
    if (slider && slider->property(pointsSliderProperty).toBool())
        return new PointsSliderAccessible(slider);
    return nullptr;
}

void installAccessible()
{
    // A static local is initialised once, so creating further controls does not install the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(pointsSliderFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

ResponseAssistantFontSizeControl::ResponseAssistantFontSizeControl(UserPreferences &preferences,
                                                                   QWidget *parent)
    : QWidget(parent)
    , m_preferences(preferences)
{
    // Comes before the slider exists, because Qt caches the interface it makes for an object and
    // would not ask a factory added later.
    installAccessible();
    setObjectName(QStringLiteral("fontSizeControl"));
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);

    auto *header = new QHBoxLayout;
    header->addWidget(
        PaneWidgets::text(AssistantPaneTexts::fontSizeTitle, 12, QFont::Normal, this));
    header->addStretch(1);
    m_value = PaneWidgets::secondaryText(QString(), 11, this);
    m_value->setObjectName(QStringLiteral("fontSizeValue"));
    PaneWidgets::setMonospaced(m_value, 11);
    PaneWidgets::setColour(m_value, PaneWidgets::secondary(this));
    header->addWidget(m_value);
    m_reset = new QPushButton(AssistantPaneTexts::fontSizeReset, this);
    m_reset->setObjectName(QStringLiteral("fontSizeReset"));
    // In a dialog, Enter can press an auto-default button, which here would reset the size.
    m_reset->setAutoDefault(false);
    QFont small = m_reset->font();
    small.setPixelSize(11);
    m_reset->setFont(small);
    m_reset->setToolTip(AssistantPaneTexts::fontSizeResetHelp);
    m_reset->setAccessibleName(AssistantPaneTexts::fontSizeResetAccessibleName);
    connect(m_reset, &QPushButton::clicked, this, [this] {
        m_preferences.setResponseAssistantFontSize(AssistantPaneTexts::defaultFontSize);
    });
    header->addWidget(m_reset);
    stack->addLayout(header);

    const AssistantPaneTexts::SliderRange range = AssistantPaneTexts::range(Slider::fontSize);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("fontSize"));
    m_slider->setProperty(pointsSliderProperty, true);
    m_slider->setRange(int(range.minimum), int(range.maximum));
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    m_slider->setAccessibleName(AssistantPaneTexts::fontSizeAccessibleName);
    // Connected only after setRange(). A new slider stands at 0, so a range starting at 12 moves
    // it to 12, and with the connection in place that move would overwrite the stored size.
    connect(m_slider, &QSlider::valueChanged, this, [this](int position) {
        m_preferences.setResponseAssistantFontSize(
            AssistantPaneTexts::sliderWrite(Slider::fontSize, position));
    });
    stack->addWidget(m_slider);

    QLabel *caption = PaneWidgets::secondaryText(AssistantPaneTexts::fontSizeCaption, 10, this);
    caption->setWordWrap(true);
    stack->addWidget(caption);
    refresh();
}

void ResponseAssistantFontSizeControl::refresh()
{
    const qint64 size = m_preferences.responseAssistantFontSize();
    m_value->setText(AssistantPaneTexts::pointsLabel(size));
    m_reset->setEnabled(size != AssistantPaneTexts::defaultFontSize);
    // Only the slider's position is clamped; the label and the reset button use the size as
    // stored. With ends of 12 and 28, a size of 17 stays at 17 and one of 30 would show at 28.
    const int position = int(std::clamp<qint64>(size, m_slider->minimum(), m_slider->maximum()));
    if (m_slider->value() != position) {
        // Without the blocker, showing a size would store it again, and a clamped position would
        // replace the real value.
        const QSignalBlocker blocker(m_slider);
        m_slider->setValue(position);
        // Tells assistive technology about the new value; with accessibility inactive there is no
        // listener, so the event is not built.
        if (QAccessible::isActive()) {
            QAccessibleValueChangeEvent event(m_slider, position);
            QAccessible::updateAccessibility(&event);
        }
    }
}

} // namespace quenrow
