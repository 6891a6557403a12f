/*
 * Shows a fixed set of values as adjoining checkable buttons and turns a click into a `chosen`
 * signal. The buttons' checked states are the only record of the selection: setSelection() writes
 * them and selection() reads them back.
 */
#include "settings/ui/SegmentedPicker.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

namespace quenrow {

namespace {

const char valueProperty[] = "segmentValue";

} // namespace

SegmentedPicker::SegmentedPicker(const QString &title, const QList<Segment> &segments,
                                 QWidget *parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    if (!title.isEmpty()) {
        row->addWidget(new QLabel(title, this));
        row->addStretch(1);
    }
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    // Without a title the segments stretch over the full width; with one they keep their natural
    // width at the far end.
    row->addLayout(buttons, title.isEmpty() ? 1 : 0);
    // Exclusive only once a segment is checked, so an unknown value can show none.
    m_group->setExclusive(false);
    for (const Segment &segment : segments) {
        auto *button = new QPushButton(segment.label, this);
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setProperty(valueProperty, segment.value);
        m_group->addButton(button);
        buttons->addWidget(button, 1);
        m_segments << button;
    }
    // The click has already flipped the button, so clicking the checked segment unchecks it.
    // setSelection() checks it again and clears the others before `chosen` goes out, so a listener
    // that calls selection() gets the new value. A click on the current segment is reported too.
    connect(m_group, &QButtonGroup::buttonClicked, this, [this](QAbstractButton *button) {
        const QString value = button->property(valueProperty).toString();
        setSelection(value);
        Q_EMIT chosen(value);
    });
}

QString SegmentedPicker::selection() const
{
    for (const QAbstractButton *button : m_segments) {
        if (button->isChecked())
            return button->property(valueProperty).toString();
    }
    return QString();
}

// Unchecks every button whose value differs, so the single selection comes from this loop.
// Segments sharing a value would be checked together.
void SegmentedPicker::setSelection(const QString &value)
{
    for (QAbstractButton *button : m_segments) {
        const bool checked = button->property(valueProperty).toString() == value;
        if (button->isChecked() != checked) {
            const QSignalBlocker blocker(button);
            button->setChecked(checked);
        }
    }
}

} // namespace quenrow
