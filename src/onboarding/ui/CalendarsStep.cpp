/*
 * Lets the user choose which calendars count as enabled, with the preferences as the single place
 * where that choice is kept. The constructor builds the frame around an empty list; reload fills
 * it from the event store, and refresh brings the check boxes and the summary in line with the
 * stored set. A click writes to the preferences, whose change signal then leads back to refresh,
 * so a change made elsewhere shows up by the same path.
 */
#include "onboarding/ui/CalendarsStep.h"

#include "calendar/EventStore.h"
#include "calendar/ui/CalendarSourceDialog.h"
#include "onboarding/CustomizeChoices.h"
#include "onboarding/OnboardingText.h"
#include "onboarding/ui/CalendarToggleRow.h"
#include "onboarding/ui/FilledPanel.h"
#include "onboarding/ui/OnboardingStyle.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/defaults/UserDefaults.h"
#include "preferences/UserPreferences.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quenrow {

CalendarsStep::CalendarsStep(EventStore &eventStore, UserPreferences &preferences, QWidget *parent)
    : QWidget(parent)
    , m_eventStore(eventStore)
    , m_preferences(preferences)
{
    setObjectName(QStringLiteral("calendarsStep"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto *header = new QVBoxLayout;
    header->setSpacing(6);
    header->addWidget(
        OnboardingStyle::text(QStringLiteral("Pick your calendars"), 24, QFont::Bold, this));
    header->addWidget(
        OnboardingStyle::secondaryText(OnboardingText::calendarsSubtitle(), 13, this));
    column->addLayout(header);

    auto *panel = new FilledPanel(this);
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(panel);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    auto *listWidget = new QWidget;
    listWidget->setAutoFillBackground(false);
    m_list = new QVBoxLayout(listWidget);
    m_list->setContentsMargins(0, 4, 0, 4);
    m_list->setSpacing(2);
    // This stretch has to stay the last item: it keeps a short list at the top, and reload counts
    // on it when it inserts rows.
    m_list->addStretch();
    // The scroll area takes ownership of listWidget, which was created without a parent. Its
    // layout is set beforehand, as QScrollArea needs it in place to size the widget.
    scroll->setWidget(listWidget);
    panelLayout->addWidget(scroll);
    column->addWidget(panel, 1);

    auto *buttons = new QHBoxLayout;
    m_enableAll = new QPushButton(QStringLiteral("Enable all"), this);
    m_enableAll->setAutoDefault(false);
    // std::nullopt and an empty set are different values here. The first leaves no explicit set,
    // the second, written by the other button, is an explicit set of zero calendars; enabledLabel
    // keeps the two apart as well.
    connect(m_enableAll, &QPushButton::clicked, this,
            [this] { m_preferences.setEnabledCalendarIDs(std::nullopt); });
    buttons->addWidget(m_enableAll);
    m_disableAll = new QPushButton(QStringLiteral("Disable all"), this);
    m_disableAll->setAutoDefault(false);
    connect(m_disableAll, &QPushButton::clicked, this,
            [this] { m_preferences.setEnabledCalendarIDs(QSet<QString>()); });
    buttons->addWidget(m_disableAll);
    buttons->addStretch();
    m_summary = OnboardingStyle::secondaryText(QString(), 11, this);
    m_summary->setObjectName(QStringLiteral("enabledLabel"));
    m_summary->setWordWrap(false);
    buttons->addWidget(m_summary);
    column->addLayout(buttons);

    auto *hint = new QHBoxLayout;
    hint->setSpacing(4);
    hint->addWidget(OnboardingStyle::symbol(QStringLiteral("info.circle"), 12,
                                            OnboardingStyle::secondary(this), this));
    hint->addWidget(OnboardingStyle::secondaryText(OnboardingText::calendarsHint(), 11, this));
    m_addSource = new QPushButton(OnboardingText::addCalendarSource(), this);
    m_addSource->setObjectName(QStringLiteral("addCalendarSource"));
    m_addSource->setAutoDefault(false);
    m_addSource->setFlat(true);
    m_addSource->setCursor(Qt::PointingHandCursor);
    // The flat button takes the palette's link colour for its text, so it reads as a link at the
    // end of the hint.
    QPalette link = m_addSource->palette();
    link.setColor(QPalette::ButtonText, link.color(QPalette::Link));
    m_addSource->setPalette(link);
    QFont linkFont = m_addSource->font();
    linkFont.setPixelSize(11);
    m_addSource->setFont(linkFont);
    connect(m_addSource, &QPushButton::clicked, this, &CalendarsStep::addSource);
    hint->addWidget(m_addSource);
    hint->addStretch();
    column->addLayout(hint);

    // The signal reports every changed key, so others are filtered out. This calls refresh and not
    // reload because the change may come from a row's own check box, and reload would delete that
    // box while it is still emitting toggled.
    connect(&m_preferences.defaults(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == u"enabledCalendarIDs")
            refresh();
    });
    // A source added here arrives once the database has read it.
    connect(&m_eventStore.database(), &CalendarDatabase::loadingFinished, this, [this] {
        // A hidden page can skip this, since showEvent reads the list again.
        if (isVisible())
            reload();
    });
    // No rows exist yet, so this just fills in the summary, with a total of 0.
    refresh();
}

QString CalendarsStep::enabledLabel() const
{
    // With 3 stored identifiers and 5 calendars listed, the label is made from 3 and 5; with no
    // stored set, from std::nullopt and 5.
    const auto stored = m_preferences.enabledCalendarIDs();
    return CustomizeChoices::enabledLabel(stored ? std::optional(stored->size()) : std::nullopt,
                                          m_calendars.size());
}

void CalendarsStep::showEvent(QShowEvent *event)
{
    // Runs each time the page is shown, so coming back to it from another page also reads the list
    // afresh.
    QWidget::showEvent(event);
    reload();
}

void CalendarsStep::reload()
{
    m_calendars = m_eventStore.allCalendars();
    // Deleting a row also takes it out of m_list, which leaves the closing stretch alone in the
    // layout. The pointers in m_rows dangle until the clear below.
    for (CalendarToggleRow *row : std::as_const(m_rows))
        delete row;
    m_rows.clear();
    // Completed before the first row is built, because each callback copies the set; filled in the
    // loop below, it would give the first row one identifier instead of all.
    QSet<QString> allKnown;
    for (const CalendarInfo &calendar : std::as_const(m_calendars))
        allKnown.insert(calendar.calendarIdentifier);
    for (const CalendarInfo &calendar : std::as_const(m_calendars)) {
        // Copied for the callback, which outlives this loop's reference into m_calendars.
        const QString identifier = calendar.calendarIdentifier;
        auto *row = new CalendarToggleRow(
            calendar,
            [this, identifier, allKnown](bool on) {
                m_preferences.setCalendar(identifier, on, allKnown);
            },
            m_list->parentWidget());
        // Above the closing stretch.
        m_list->insertWidget(m_list->count() - 1, row);
        m_rows.append(row);
    }
    // New check boxes start unchecked until this applies the stored state.
    refresh();
}

void CalendarsStep::refresh()
{
    // setEnabledShown blocks the box's signals, so showing the stored state does not store it
    // again.
    for (CalendarToggleRow *row : std::as_const(m_rows))
        row->setEnabledShown(m_preferences.isCalendarEnabled(row->calendar().calendarIdentifier));
    m_summary->setText(enabledLabel());
}

void CalendarsStep::addSource()
{
    // m_dialog is a QPointer and the dialog deletes itself on close, so it is null again
    // afterwards and the next click builds a new dialog. While one is open, a click brings it to
    // the front.
    if (m_dialog) {
        m_dialog->raise();
        return;
    }
    auto *dialog = new CalendarSourceDialog(m_eventStore.database(), window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &CalendarSourceDialog::sourceAdded, this, &CalendarsStep::reload);
    m_dialog = dialog;
    // open returns at once and makes the dialog modal to its window; results arrive through
    // sourceAdded.
    dialog->open();
}

CalendarSourceDialog *CalendarsStep::sourceDialog() const
{
    return m_dialog;
}

} // namespace quenrow
