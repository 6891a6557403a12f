/*
 * Shows the calendars with their switches and lead times, and below them the sources they come
 * from. reload reads calendars, sources and addresses from the event store and builds new rows;
 * refresh only writes the stored preferences into the rows that exist, so reload ends with it.
 * Choices in a row go to the preferences, while adding or removing a source and saving addresses
 * go to the calendar database. The database's signals then lead back to reload, but only while the
 * pane is visible, because showing it reloads anyway.
 */
#include "settings/ui/CalendarsPane.h"

#include "base/Clock.h"
#include "calendar/CalendarSourceText.h"
#include "calendar/EventStore.h"
#include "calendar/ui/CalendarSourceDialog.h"
#include "platform/calendar/CalendarDatabase.h"
#include "preferences/UserPreferences.h"
#include "settings/CalendarChoices.h"
#include "settings/ui/CalendarRow.h"
#include "settings/ui/PaneScaffold.h"
#include "settings/ui/PaneWidgets.h"
#include "settings/ui/RoundedPanel.h"
#include "settings/ui/SearchableList.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quenrow {

const QString CalendarsPane::title = QStringLiteral("Calendars");
const QString CalendarsPane::subtitle =
    QStringLiteral("Pick which calendars fire alerts. Per-calendar lead time on the right.");

CalendarsPane::CalendarsPane(UserPreferences &preferences, EventStore &eventStore, Clock &clock,
                             QWidget *parent)
    : SettingsPane(preferences, parent)
    , m_eventStore(eventStore)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("calendarsPane"));
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);

    m_list = new SearchableList(
        {QStringLiteral("Search calendars"), 220, Qt::ScrollBarAsNeeded},
        [](const QWidget *row, const QString &query) {
            // The cast holds because reload gives this list nothing but CalendarRow widgets.
            return CalendarChoices::matches(static_cast<const CalendarRow *>(row)->calendar(),
                                            query);
        },
        [this](const std::optional<QSet<QString>> &ids) {
            // The optional is handed on as it comes, so no set at all and an empty set stay two
            // different values.
            this->preferences().setEnabledCalendarIDs(ids);
        },
        content);
    stack->addWidget(m_list, 1);

    stack->addWidget(buildSources(content));

    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(new PaneScaffold(title, subtitle, content, this));

    // The user changes the sources in this same pane.
    CalendarDatabase &database = m_eventStore.database();
    connect(&database, &CalendarDatabase::sourcesChanged, this, [this] {
        if (isVisible())
            reload();
    });
    connect(&database, &CalendarDatabase::loadingFinished, this, [this] {
        if (isVisible())
            reload();
    });
    // refresh uses m_list, so refreshing starts only after the list has been built.
    startRefreshing();
}

// Builds the lower half of the pane once, with an empty source panel and both error labels hidden.
// reloadSources fills the panel later, and the labels appear only when a removal or a save fails.
QWidget *CalendarsPane::buildSources(QWidget *parent)
{
    auto *group = new QWidget(parent);
    auto *column = new QVBoxLayout(group);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);
    column->addWidget(PaneWidgets::text(QStringLiteral("Sources"), 13, QFont::DemiBold, group));

    auto *panel = new RoundedPanel(PaneWidgets::faintGrey(0.06), 10, group);
    // Kept as a member so that reloadSources can add rows; its parentWidget is the panel, which
    // becomes the parent of those rows.
    m_sources = new QVBoxLayout(panel);
    m_sources->setContentsMargins(10, 6, 10, 6);
    m_sources->setSpacing(6);
    column->addWidget(panel);
    m_sourcesError = PaneWidgets::text(QString(), 11, QFont::Normal, group);
    m_sourcesError->setWordWrap(true);
    PaneWidgets::setColour(m_sourcesError, PaneWidgets::red());
    m_sourcesError->hide();
    column->addWidget(m_sourcesError);

    auto *addRow = new QHBoxLayout;
    m_addSource = new QPushButton(QStringLiteral("Add calendar source…"), group);
    m_addSource->setObjectName(QStringLiteral("addCalendarSource"));
    // In a QDialog, Return presses an auto-default button, and Return is also how the user
    // finishes typing in the address field.
    m_addSource->setAutoDefault(false);
    connect(m_addSource, &QPushButton::clicked, this, &CalendarsPane::addSource);
    addRow->addWidget(m_addSource);
    addRow->addStretch();
    column->addLayout(addRow);

    column->addWidget(
        PaneWidgets::text(QStringLiteral("Your e-mail addresses"), 13, QFont::Medium, group));
    m_addresses = new QLineEdit(group);
    m_addresses->setObjectName(QStringLiteral("ownAddresses"));
    m_addresses->setPlaceholderText(QStringLiteral("you@example.com, you@work.example"));
    // editingFinished comes on Return and when the field loses focus, so the addresses need no
    // save button.
    connect(m_addresses, &QLineEdit::editingFinished, this, &CalendarsPane::saveAddresses);
    column->addWidget(m_addresses);
    QLabel *caption = PaneWidgets::secondaryText(
        QStringLiteral("Used to tell which attendee is you, for \"Declined by you\" in Rules."), 11,
        group);
    caption->setWordWrap(true);
    column->addWidget(caption);
    m_addressesError = PaneWidgets::text(QString(), 11, QFont::Normal, group);
    m_addressesError->setObjectName(QStringLiteral("ownAddressesError"));
    m_addressesError->setWordWrap(true);
    PaneWidgets::setColour(m_addressesError, PaneWidgets::red());
    m_addressesError->hide();
    column->addWidget(m_addressesError);
    return group;
}

void CalendarsPane::showEvent(QShowEvent *event)
{
    // The rows are rebuilt before the base class handles the event, so whatever it does on showing
    // meets the current rows.
    reload();
    SettingsPane::showEvent(event);
}

// Replaces the rows instead of patching them. New rows carry no stored state until refresh runs at
// the end, so that call has to stay last.
void CalendarsPane::reload()
{
    m_calendars = m_eventStore.allCalendars();
    // Drops only the pointers; the widgets belong to the list, whose rows are exchanged by
    // replaceRows below.
    m_rows.clear();
    QSet<QString> allKnown;
    // This needs a loop of its own because each row's callback copies the finished set. With
    // calendars A, B and C, even the row for A must pass all three to setCalendar; in a single
    // loop it would know only A.
    for (const CalendarInfo &calendar : std::as_const(m_calendars))
        allKnown.insert(calendar.calendarIdentifier);
    for (const CalendarInfo &calendar : std::as_const(m_calendars)) {
        // Copied for the callbacks, since the reference points into m_calendars, which the next
        // reload replaces.
        const QString id = calendar.calendarIdentifier;
        auto *row = new CalendarRow(
            calendar,
            {[this, id, allKnown](bool on) { preferences().setCalendar(id, on, allKnown); },
             [this, id](qint64 seconds) {
                 // The stored map is read when the user chooses, not when the row is built, so a
                 // choice in one row keeps the lead times chosen in others since then.
                 preferences().setPerCalendarLeadTime(CalendarChoices::leadTimeAfterChoosing(
                     preferences().perCalendarLeadTime(), id, seconds));
             }},
            m_list->rowParent());
        m_rows.append(row);
    }
    m_list->replaceRows({m_rows.cbegin(), m_rows.cend()});
    reloadSources();
    PaneWidgets::setText(m_addresses,
                         m_eventStore.database().ownAddresses().join(QStringLiteral(", ")));
    refresh();
}

// Deletes the old rows at once, which also takes them out of the layout. No Remove button is in
// the middle of its click at that point, because askToRemove opens its alert and returns without
// waiting.
void CalendarsPane::reloadSources()
{
    qDeleteAll(m_sourceRows);
    m_sourceRows.clear();
    const QList<CalendarSource> sources = m_eventStore.database().sources();
    for (const CalendarSource &source : sources) {
        QWidget *row = sourceRow(source, m_sources->parentWidget());
        m_sources->addWidget(row);
        m_sourceRows.append(row);
    }
    if (sources.isEmpty()) {
        // The placeholder joins m_sourceRows so that the next reload deletes it like a row. It has
        // no "source-" name, and sourceRows leaves it out for that reason.
        QLabel *none = PaneWidgets::secondaryText(QStringLiteral("No calendar sources yet."), 12,
                                                  m_sources->parentWidget());
        m_sources->addWidget(none);
        m_sourceRows.append(none);
    }
}

QWidget *CalendarsPane::sourceRow(const CalendarSource &source, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("source-") + source.identifier);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);

    const QString name = CalendarChoices::sourceTitle(source, {});
    QLabel *titleLabel = PaneWidgets::text(name, 13, QFont::Normal, row);
    titleLabel->setObjectName(QStringLiteral("title"));
    texts->addWidget(titleLabel);
    QLabel *location =
        PaneWidgets::secondaryText(CalendarSourceText::displayLocation(source), 11, row);
    location->setObjectName(QStringLiteral("location"));
    texts->addWidget(location);
    // The wording is worked out against the time at which the row is built and stays as it is
    // until the sources are reloaded.
    const auto state = CalendarChoices::sourceState(
        m_eventStore.database().sourceStatus(source.identifier), m_clock.now());
    QLabel *status = state.isError ? PaneWidgets::text(state.text, 11, QFont::Normal, row)
                                   : PaneWidgets::secondaryText(state.text, 11, row);
    status->setObjectName(QStringLiteral("status"));
    status->setWordWrap(true);
    if (state.isError)
        PaneWidgets::setColour(status, PaneWidgets::red());
    texts->addWidget(status);
    line->addLayout(texts, 1);

    auto *remove = new QPushButton(QStringLiteral("Remove…"), row);
    remove->setObjectName(QStringLiteral("remove"));
    remove->setAutoDefault(false);
    // Copied because source refers to a list local to reloadSources, which is gone by the time the
    // button is clicked.
    const QString identifier = source.identifier;
    connect(remove, &QPushButton::clicked, this,
            [this, identifier, name] { askToRemove(identifier, name); });
    line->addWidget(remove, 0, Qt::AlignTop);
    return row;
}

QList<QWidget *> CalendarsPane::sourceRows() const
{
    QList<QWidget *> rows;
    for (QWidget *row : m_sourceRows) {
        if (row->objectName().startsWith(u"source-"))
            rows.append(row);
    }
    return rows;
}

QList<CalendarRow *> CalendarsPane::shownRows() const
{
    QList<CalendarRow *> shown;
    for (CalendarRow *row : m_rows) {
        // isHidden reports only rows hidden explicitly. isVisible would also be false for every
        // row while the pane itself is off screen.
        if (!row->isHidden())
            shown.append(row);
    }
    return shown;
}

// Brings the existing rows and the count in line with the preferences, without reading the
// calendars again. A calendar with no lead time of its own counts as 0: with only A stored at 300
// seconds, A is shown with 300 and B with 0. The count is based on all calendars, not on those the
// search lets through.
void CalendarsPane::refresh()
{
    const QMap<QString, qint64> leadTimes = preferences().perCalendarLeadTime();
    for (CalendarRow *row : std::as_const(m_rows)) {
        const QString id = row->calendar().calendarIdentifier;
        row->setShown(preferences().isCalendarEnabled(id), leadTimes.value(id, 0));
    }
    m_list->countLabel()->setText(
        CalendarChoices::calendarCount(preferences().enabledCalendarIDs(), m_calendars.size()));
}

// Asks before removing, and returns while the alert is still open; the removal happens in the
// finished handler. One alert exists at a time, so a request for another source replaces the one
// on screen.
void CalendarsPane::askToRemove(const QString &identifier, const QString &name)
{
    if (m_removeAlert) {
        // Hiding a dialog does not emit finished, so the handler that normally deletes the alert
        // will not run and it is deleted here.
        m_removeAlert->hide();
        m_removeAlert->deleteLater();
    }
    auto *alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("removeAlert"));
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(QStringLiteral("Remove calendar source"));
    alert->setTextFormat(Qt::PlainText);
    alert->setText(QStringLiteral("Remove ") + name
                   + QStringLiteral("? Its calendars stop raising alerts."));
    QPushButton *remove = alert->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    QPushButton *cancel = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Return and Escape both lead to Cancel, so removing takes a deliberate choice of the other
    // button.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    connect(alert, &QDialog::finished, this, [this, alert, remove, identifier] {
        const bool confirmed = alert->clickedButton() == remove;
        // Deletion is deferred because this handler runs inside the alert's own signal. The
        // QPointer m_removeAlert turns null once the alert is gone.
        alert->deleteLater();
        if (!confirmed)
            return;
        // The list follows through sourcesChanged.
        if (const auto removed = m_eventStore.database().removeSource(identifier); !removed) {
            // The message stays until a later removal succeeds, as nothing else hides this label.
            m_sourcesError->setText(CalendarSourceText::errorText(removed.error()));
            m_sourcesError->show();
            return;
        }
        m_sourcesError->hide();
    });
    m_removeAlert = alert;
    alert->open();
}

// Opens at most one source dialog; a second click raises the one already there. The dialog deletes
// itself on closing, which clears the QPointer m_dialog and lets the next click open a new one.
void CalendarsPane::addSource()
{
    if (m_dialog) {
        m_dialog->raise();
        return;
    }
    auto *dialog = new CalendarSourceDialog(m_eventStore.database(), window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = dialog;
    dialog->open();
}

// Defined here because converting the QPointer needs the complete dialog type, which the header
// only declares. The result is null when no dialog exists.
CalendarSourceDialog *CalendarsPane::sourceDialog() const
{
    return m_dialog;
}

// Stores the whole list typed in the field, replacing the earlier one. A successful save also
// takes away the message of an earlier failure.
void CalendarsPane::saveAddresses()
{
    const auto saved = m_eventStore.database().setOwnAddresses(
        CalendarChoices::parseAddresses(m_addresses->text()));
    if (!saved) {
        // The text stays as typed, to try again.
        m_addressesError->setText(CalendarSourceText::errorText(saved.error()));
        m_addressesError->show();
        return;
    }
    m_addressesError->hide();
}

} // namespace quenrow
