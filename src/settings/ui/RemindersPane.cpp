/*
 * Lets the user switch reminder alerts on, pick a lead time and choose task lists, writing the
 * choices straight to the preferences. Reading takes two steps: reload() fetches the lists from
 * the event store and builds a row for each, then refresh() puts the stored settings into the
 * controls without causing a write back. A reload happens when the pane is shown or background
 * loading finishes, in both cases only with reminders on, and after an access request.
 */
#include "settings/ui/RemindersPane.h"

#include "calendar/EventStore.h"
#include "platform/calendar/CalendarDatabase.h"
#include "preferences/UserPreferences.h"
#include "settings/CalendarChoices.h"
#include "settings/ui/PaneScaffold.h"
#include "settings/ui/PaneWidgets.h"
#include "settings/ui/ReminderListRow.h"
#include "settings/ui/RoundedPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quenrow {

const QString RemindersPane::title = QStringLiteral("Reminders");
const QString RemindersPane::subtitle =
    QStringLiteral("Tasks from your calendar sources fire the same overlay as calendar events.");
const QString RemindersPane::enableTitle = QStringLiteral("Alert me for overdue reminders");
const QString RemindersPane::enableCaption =
    QStringLiteral("Uses the task lists of your calendar sources.");
const QString RemindersPane::noListsText =
    QStringLiteral("No reminder lists found. Add a source with tasks in the Calendars pane.");
const QString RemindersPane::disabledText =
    QStringLiteral("Enable reminders above to choose which lists fire alerts.");

namespace {

QLabel *placeholderText(const QString &text, const QString &name, QWidget *parent)
{
    QLabel *label = PaneWidgets::secondaryText(text, 11, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setContentsMargins(0, 8, 0, 8);
    return label;
}

} // namespace

RemindersPane::RemindersPane(UserPreferences &preferences, EventStore &eventStore, QWidget *parent)
    : SettingsPane(preferences, parent)
    , m_eventStore(eventStore)
{
    setObjectName(QStringLiteral("remindersPane"));
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);

    auto *card = new RoundedPanel(PaneWidgets::faintGrey(0.08), 10, content);
    auto *cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(12, 12, 12, 12);
    cardRow->setSpacing(10);
    m_enable = new QCheckBox(card);
    m_enable->setObjectName(QStringLiteral("remindersEnabled"));
    m_enable->setAccessibleName(enableTitle);
    // toggled also fires for changes made in code, so refresh() has to set this box through
    // PaneWidgets::setChecked. A plain setChecked(true) there could run switchReminders() and
    // start an access request.
    connect(m_enable, &QCheckBox::toggled, this, &RemindersPane::switchReminders);
    cardRow->addWidget(m_enable);
    auto *cardTexts = new QVBoxLayout;
    cardTexts->setSpacing(2);
    cardTexts->addWidget(PaneWidgets::text(enableTitle, 13, QFont::DemiBold, card));
    cardTexts->addWidget(PaneWidgets::secondaryText(enableCaption, 11, card));
    cardRow->addLayout(cardTexts, 1);
    stack->addWidget(card);

    auto *leadRow = new QHBoxLayout;
    leadRow->addWidget(PaneWidgets::text(QStringLiteral("Lead time"), 13, QFont::Medium, content));
    leadRow->addStretch();
    m_lead = new QComboBox(content);
    m_lead->setObjectName(QStringLiteral("reminderLeadTime"));
    m_lead->setAccessibleName(QStringLiteral("Lead time"));
    m_lead->setFixedWidth(160);
    for (const CalendarChoices::Option &option : CalendarChoices::reminderLeadOptions())
        m_lead->addItem(option.label, QVariant(option.seconds));
    // activated is emitted for a choice by the user and not for setCurrentIndex, so refresh()
    // cannot write a lead time back. What gets stored is the item's data in seconds, not its
    // index.
    connect(m_lead, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            this->preferences().setReminderLeadTimeSeconds(m_lead->itemData(index).toLongLong());
    });
    leadRow->addWidget(m_lead);
    stack->addLayout(leadRow);

    auto *divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    divider->setContentsMargins(0, 4, 0, 4);
    stack->addWidget(divider);

    stack->addWidget(
        PaneWidgets::text(QStringLiteral("Reminder lists"), 13, QFont::DemiBold, content));

    m_empty = placeholderText(noListsText, QStringLiteral("noLists"), content);
    stack->addWidget(m_empty);
    m_off = placeholderText(disabledText, QStringLiteral("remindersOff"), content);
    stack->addWidget(m_off);

    m_listArea = new SearchableList(
        {QStringLiteral("Search lists"), 180, Qt::ScrollBarAlwaysOn},
        [](const QWidget *row, const QString &query) {
            // The cast holds because reload() gives this area nothing but ReminderListRow widgets;
            // a row of another type would make it undefined behaviour.
            return CalendarChoices::matches(static_cast<const ReminderListRow *>(row)->list(),
                                            query);
        },
        [this](const std::optional<QSet<QString>> &ids) {
            // An unset optional and an empty set are different values, and both are passed on
            // unchanged.
            this->preferences().setEnabledReminderListIDs(ids);
        },
        content);
    m_listArea->setObjectName(QStringLiteral("listArea"));
    stack->addWidget(m_listArea, 1);

    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(new PaneScaffold(title, subtitle, content, this));

    // Sources load in the background: lists that arrive while the pane shows
    // join it, as they would had it been opened a moment later.
    connect(&m_eventStore.database(), &CalendarDatabase::loadingFinished, this, [this] {
        // A hidden pane can skip this, since showEvent() reads the lists again at the next
        // showing.
        if (isVisible() && this->preferences().remindersEnabled())
            reload();
    });
    // refresh() uses the controls without null checks, so this stays after the code that creates
    // them.
    startRefreshing();
}

void RemindersPane::showEvent(QShowEvent *event)
{
    // Qt also sends a show event when a minimised window is restored, so the rows can be rebuilt
    // while the pane stays open. Row pointers taken before that are no longer the ones in m_rows.
    if (preferences().remindersEnabled())
        reload();
    SettingsPane::showEvent(event);
}

void RemindersPane::switchReminders(bool on)
{
    // Stored first; a refused or failed request leaves it on.
    preferences().setRemindersEnabled(on);
    // Switching off starts no request and keeps m_lists and m_rows; refresh() hides the list area.
    if (on)
        loadAfterAccess(this, m_eventStore);
}

// Static and given a QPointer, because a member coroutine would resume with a dangling `this` if
// the pane were destroyed during the wait. The caller drops the returned task, which QCoro lets
// run to its end. `eventStore` is a plain reference held across the wait, so the store has to
// outlive the request.
QCoro::Task<> RemindersPane::loadAfterAccess(QPointer<RemindersPane> self, EventStore &eventStore)
{
    // The answer does not matter: refused, the lists read empty.
    co_await eventStore.requestRemindersAccess();
    // Nothing below suspends again, so this one check covers the rest.
    if (!self)
        co_return;
    // If reminders were switched off during the wait, the lists are still read, and refresh()
    // keeps them hidden.
    self->reload();
    Q_EMIT self->listsLoaded();
}

void RemindersPane::reload()
{
    m_lists = m_eventStore.allReminderLists();
    // Drops the pointers only and deletes no widget; the list area is given the new set below.
    m_rows.clear();
    QSet<QString> allKnown;
    for (const CalendarInfo &list : std::as_const(m_lists))
        allKnown.insert(list.calendarIdentifier);
    // A second loop, because each row's callback copies the complete set of ids; in a single loop
    // the first row would know only its own. With lists A, B and C, toggling B calls
    // setReminderList(B, on, {A, B, C}).
    for (const CalendarInfo &list : std::as_const(m_lists)) {
        const QString id = list.calendarIdentifier;
        auto *row = new ReminderListRow(
            list,
            [this, id, allKnown](bool on) {
                this->preferences().setReminderList(id, on, allKnown);
            },
            m_listArea->rowParent());
        m_rows.append(row);
    }
    m_listArea->replaceRows({m_rows.cbegin(), m_rows.cend()});
    // New rows start unchecked, so the stored state has to be applied to them now.
    refresh();
}

QList<ReminderListRow *> RemindersPane::shownRows() const
{
    QList<ReminderListRow *> shown;
    for (ReminderListRow *row : m_rows) {
        // isHidden() reports the row's own state. isVisible() would be false for every row
        // whenever the pane itself is not showing.
        if (!row->isHidden())
            shown.append(row);
    }
    return shown;
}

void RemindersPane::refresh()
{
    const UserPreferences &prefs = preferences();
    const bool enabled = prefs.remindersEnabled();
    PaneWidgets::setChecked(m_enable, enabled);
    const auto lead = CalendarChoices::optionIndex(CalendarChoices::reminderLeadOptions(),
                                                   prefs.reminderLeadTimeSeconds());
    // A stored lead time that matches no option gives -1, which leaves the box without a selection
    // instead of showing a wrong one.
    PaneWidgets::setCurrentIndex(m_lead, lead.value_or(-1));
    m_lead->setEnabled(enabled);

    // In this order: on with nothing to list, off, then the lists.
    m_empty->setVisible(enabled && m_lists.isEmpty());
    m_off->setVisible(!enabled);
    m_listArea->setVisible(enabled && !m_lists.isEmpty());

    for (ReminderListRow *row : std::as_const(m_rows))
        row->setShown(prefs.isReminderListEnabled(row->list().calendarIdentifier));
    // The total is the number of lists read, so rows hidden by a search still count.
    m_listArea->countLabel()->setText(
        CalendarChoices::reminderListCount(prefs.enabledReminderListIDs(), m_lists.size()));
}

} // namespace quenrow
