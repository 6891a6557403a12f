#pragma once

#include <QBoxLayout>
#include <QPushButton>
#include <QWidget>

namespace quenrow {

// A sheet whose body and button row are rebuilt for each phase it shows: one
// widget for the body, one for the buttons, swapped in the sheet's layout.
class SheetPages
{
public:
    // A row of right-aligned buttons, each with a title, whether it is the default
    // and an action handed to `trigger` when clicked. Return is left to the sheet:
    // no button becomes default by taking focus.
    template<typename Buttons, typename Trigger>
    static QWidget *buttonRow(QWidget *parent, const Buttons &buttons, Trigger trigger)
    {
        auto *row = new QWidget(parent);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addStretch(1);
        for (const auto &button : buttons) {
            auto *push = new QPushButton(button.title, row);
            push->setAutoDefault(false);
            push->setDefault(button.isDefault);
            QObject::connect(push, &QPushButton::clicked, parent,
                             [trigger, action = button.action] { trigger(action); });
            layout->addWidget(push);
        }
        return row;
    }

    // Puts `fresh` where `old` stood in `layout` (or at its end when there was none)
    // and shows it; `old` is deleted later, as one of its buttons may be running
    // this very call.
    static void replace(QBoxLayout *layout, QWidget *old, QWidget *fresh);
};

} // namespace quenrow
