/*
 * Lays out one task list as a checkbox, a colour dot and two stacked lines of text. A toggle by
 * the user travels out through the callback, while setShown() brings the stored state in without a
 * signal and so cannot trigger that callback.
 */
#include "settings/ui/ReminderListRow.h"

#include "calendar/ui/CalendarDot.h"
#include "settings/ui/PaneWidgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quenrow {

ReminderListRow::ReminderListRow(const CalendarInfo &list, std::function<void(bool)> onToggle,
                                 QWidget *parent)
    : QWidget(parent)
    , m_list(list)
{
    setObjectName(QStringLiteral("reminderListRow"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(10);

    m_toggle = new QCheckBox(this);
    m_toggle->setAccessibleName(list.title);
    // An empty std::function is skipped, because calling one throws std::bad_function_call.
    connect(m_toggle, &QCheckBox::toggled, this, [onToggle = std::move(onToggle)](bool on) {
        if (onToggle)
            onToggle(on);
    });
    row->addWidget(m_toggle);
    // Grey when the source names no colour.
    m_dot = new CalendarDot(list.colorName, this);
    row->addWidget(m_dot);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = PaneWidgets::text(list.title, 13, QFont::Normal, this);
    texts->addWidget(m_title);
    QLabel *account = PaneWidgets::secondaryText(list.sourceTitle, 11, this);
    // Layouts skip hidden widgets, so a list without an account gets no blank second line.
    account->setVisible(!list.sourceTitle.isEmpty());
    texts->addWidget(account);
    row->addLayout(texts);
    row->addStretch();
}

void ReminderListRow::setShown(bool enabled)
{
    PaneWidgets::setChecked(m_toggle, enabled);
}

} // namespace quenrow
