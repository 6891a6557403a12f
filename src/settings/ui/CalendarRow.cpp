/*
 * Lays out one calendar as a row of checkbox, dot, title over account and lead-time picker, and
 * keeps the user's choices apart from what is merely displayed. Choices leave through the two
 * callbacks given at construction; stored values come in through setShown. The row itself writes
 * no preference, and its owner has to call setShown after building it, since the constructor sets
 * neither the tick nor the lead time.
 */
#include "settings/ui/CalendarRow.h"

#include "calendar/ui/CalendarDot.h"
#include "settings/CalendarChoices.h"
#include "settings/ui/PaneWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quenrow {

CalendarRow::CalendarRow(const CalendarInfo &calendar, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_calendar(calendar)
{
    setObjectName(QStringLiteral("calendarRow"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(10);

    m_toggle = new QCheckBox(this);
    m_toggle->setAccessibleName(calendar.title);
    // QCheckBox::toggled fires for changes made in code as well as clicks, so setShown has to set
    // the box silently or a refresh would be reported as a choice.
    connect(m_toggle, &QCheckBox::toggled, this, [onToggle = actions.onToggle](bool on) {
        if (onToggle)
            onToggle(on);
    });
    row->addWidget(m_toggle);
    m_dot = new CalendarDot(calendar.colorName, this);
    row->addWidget(m_dot);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = PaneWidgets::text(calendar.title, 13, QFont::Normal, this);
    m_title->setTextFormat(Qt::PlainText);
    texts->addWidget(m_title);
    QLabel *account = PaneWidgets::secondaryText(calendar.sourceTitle, 11, this);
    account->setTextFormat(Qt::PlainText);
    texts->addWidget(account);
    row->addLayout(texts);
    row->addStretch();

    m_lead = new QComboBox(this);
    m_lead->setObjectName(QStringLiteral("leadPicker"));
    m_lead->setAccessibleName(QStringLiteral("Lead time for ") + calendar.title);
    m_lead->setFixedWidth(90);
    for (const CalendarChoices::Option &option : CalendarChoices::calendarLeadOptions())
        m_lead->addItem(option.label, QVariant(option.seconds));
    // QComboBox::activated comes only from the user's own selection, so filling the box or
    // changing its index in code reaches no callback.
    connect(m_lead, &QComboBox::activated, this,
            [this, onLeadTime = actions.onLeadTime](int index) {
                if (onLeadTime && index >= 0)
                    onLeadTime(m_lead->itemData(index).toLongLong());
            });
    row->addWidget(m_lead);
}

void CalendarRow::setShown(bool enabled, qint64 leadTimeSeconds)
{
    PaneWidgets::setChecked(m_toggle, enabled);
    const auto index =
        CalendarChoices::optionIndex(CalendarChoices::calendarLeadOptions(), leadTimeSeconds);
    PaneWidgets::setCurrentIndex(m_lead, index.value_or(-1));
    m_lead->setEnabled(enabled);
}

} // namespace quenrow
