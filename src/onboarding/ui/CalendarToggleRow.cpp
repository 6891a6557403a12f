/*
 * A row that shows one calendar and reports changes of its check box through the callback it was
 * given. It reads and writes no preference itself: the owner hands the stored state in through
 * setEnabledShown and stores what the callback reports.
 */
#include "onboarding/ui/CalendarToggleRow.h"

#include "calendar/ui/CalendarDot.h"
#include "onboarding/ui/OnboardingStyle.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quenrow {

CalendarToggleRow::CalendarToggleRow(const CalendarInfo &calendar,
                                     std::function<void(bool)> onToggle, QWidget *parent)
    : QWidget(parent)
    , m_calendar(calendar)
{
    setObjectName(QStringLiteral("calendarRow"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(10);

    m_toggle = new QCheckBox(this);
    m_toggle->setAccessibleName(calendar.title);
    // An empty callback is accepted; the box then toggles without telling anyone.
    connect(m_toggle, &QCheckBox::toggled, this, [onToggle = std::move(onToggle)](bool on) {
        if (onToggle)
            onToggle(on);
    });
    row->addWidget(m_toggle, 0, Qt::AlignVCenter);

    m_dot = new CalendarDot(calendar.colorName, this);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = OnboardingStyle::text(calendar.title, 13, QFont::Normal, this);
    texts->addWidget(m_title);
    m_account = OnboardingStyle::secondaryText(calendar.sourceTitle, 11, this);
    m_account->setWordWrap(false);
    texts->addWidget(m_account);
    row->addLayout(texts);
    row->addStretch();
}

void CalendarToggleRow::setEnabledShown(bool enabled)
{
    // setChecked emits toggled when the state changes, which would run onToggle and write back the
    // state that was just read.
    const QSignalBlocker blocker(m_toggle);
    m_toggle->setChecked(enabled);
}

} // namespace quenrow
