/*
 * Builds four groups of controls that decide which events get no alert, and keeps them in step
 * with the stored preferences. Data runs in a loop: a user's change goes through a signal to a
 * setter on UserPreferences, and refresh() later copies the stored values back into the controls.
 * The controls hold no settings of their own, so the preferences win whenever the two differ. The
 * builders must run before startRefreshing(), because refresh() dereferences the widgets they
 * create.
 */
#include "settings/ui/RulesPane.h"

#include "platform/calendar/CalendarDatabase.h"
#include "preferences/UserPreferences.h"
#include "settings/RulesPaneText.h"
#include "settings/ui/PaneScaffold.h"
#include "settings/ui/PaneWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace quenrow {

namespace {

// Makes a checkbox that passes each change of its state to one setter. The initial state is not
// set here: refresh() fills it in. `parent` is also the context of the connection, so the lambda
// goes when the group does; `preferences` is captured by reference and has to outlive it.
QCheckBox *toggle(const QString &title, void (UserPreferences::*setter)(bool),
                  UserPreferences &preferences, QWidget *parent)
{
    auto *box = new QCheckBox(title, parent);
    QObject::connect(box, &QCheckBox::toggled, parent,
                     [&preferences, setter](bool on) { (preferences.*setter)(on); });
    return box;
}

QLabel *caption(const QString &text, QWidget *parent)
{
    QLabel *label = PaneWidgets::secondaryText(text, 11, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

RulesPane::RulesPane(UserPreferences &preferences, const CalendarDatabase &calendars,
                     QWidget *parent)
    : SettingsPane(preferences, parent)
    , m_calendars(calendars)
{
    setObjectName(QStringLiteral("rulesPane"));
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    // Each builder returns a group without a parent; adding it to this layout hands it to
    // `content`. The order of these calls is the order on screen.
    stack->addWidget(buildSkip());
    stack->addWidget(buildMinimum());
    stack->addWidget(buildBlocklist());
    stack->addWidget(buildWorkHours());

    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(
        new PaneScaffold(RulesPaneText::title, RulesPaneText::subtitle, content, this));
    // Stays last: it calls refresh() at once, which uses the controls made above.
    startRefreshing();
}

QWidget *RulesPane::buildSkip()
{
    auto *group = new QGroupBox(RulesPaneText::skipHeader);
    auto *rows = new QVBoxLayout(group);
    UserPreferences &prefs = preferences();
    m_declined =
        toggle(QStringLiteral("Declined by you"), &UserPreferences::setSkipDeclined, prefs, group);
    rows->addWidget(m_declined);
    // Built in every case, but refresh() shows it only while the calendar database lists no
    // addresses of the user's own.
    m_ownAddresses = caption(RulesPaneText::ownAddressesCaption, group);
    m_ownAddresses->setObjectName(QStringLiteral("ownAddressesCaption"));
    rows->addWidget(m_ownAddresses);
    m_solo = toggle(QStringLiteral("Solo (no other attendees)"),
                    &UserPreferences::setSkipNoAttendees, prefs, group);
    rows->addWidget(m_solo);
    m_noLink = toggle(QStringLiteral("Without a video meeting link"),
                      &UserPreferences::setSkipNoJoinURL, prefs, group);
    rows->addWidget(m_noLink);
    return group;
}

QWidget *RulesPane::buildMinimum()
{
    auto *group = new QGroupBox(QStringLiteral("Minimum duration"));
    auto *form = new QFormLayout(group);
    m_minimum = new QComboBox(group);
    m_minimum->setObjectName(QStringLiteral("minimumDuration"));
    // The minutes go in as item data, so the handler below and findData() in refresh() work on the
    // number and do not depend on the label's wording.
    for (const RulesPaneText::Choice &choice : RulesPaneText::minimumDurations())
        m_minimum->addItem(choice.label, choice.minutes);
    // `activated` comes from a user's choice and not from a change of index in code, so refresh()
    // cannot write the value back through this handler.
    connect(m_minimum, &QComboBox::activated, this, [this](int index) {
        preferences().setMinDurationMinutes(m_minimum->itemData(index).toLongLong());
    });
    form->addRow(QStringLiteral("Skip events shorter than"), m_minimum);
    return group;
}

// The field listens to `textEdited`, which QLineEdit emits for typing but not for setText(). Text
// that refresh() puts in is therefore not stored a second time.
QWidget *RulesPane::buildBlocklist()
{
    auto *group = new QGroupBox;
    auto *stack = new QVBoxLayout(group);
    stack->setSpacing(6);
    stack->setContentsMargins(10, 2 + 8, 10, 2 + 8);
    stack->addWidget(
        PaneWidgets::text(QStringLiteral("Title blocklist"), 13, QFont::Medium, group));
    m_blocklist = new QLineEdit(group);
    m_blocklist->setObjectName(QStringLiteral("titleBlocklist"));
    m_blocklist->setPlaceholderText(RulesPaneText::blocklistPlaceholder);
    // Every keystroke as typed: the rules split and trim when they read it.
    connect(m_blocklist, &QLineEdit::textEdited, this,
            [this](const QString &text) { preferences().setTitleBlocklist(text); });
    stack->addWidget(m_blocklist);
    stack->addWidget(caption(RulesPaneText::blocklistCaption, group));
    return group;
}

QTimeEdit *RulesPane::timeEdit(QWidget *parent)
{
    auto *edit = new QTimeEdit(parent);
    // The locale's short time format, never with seconds.
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    // Drops the seconds together with the separator before them: "HH:mm:ss" becomes "HH:mm" and
    // "HH.mm.ss" becomes "HH.mm". A format without seconds passes through unchanged.
    format.remove(QStringLiteral(":ss")).remove(QStringLiteral(".ss"));
    edit->setDisplayFormat(format);
    return edit;
}

QWidget *RulesPane::buildWorkHours()
{
    auto *group = new QGroupBox(QStringLiteral("Work hours"));
    auto *stack = new QVBoxLayout(group);
    m_workHours = toggle(QStringLiteral("Only alert during work hours"),
                         &UserPreferences::setWorkHoursEnabled, preferences(), group);
    stack->addWidget(m_workHours);

    // One container for everything below the checkbox, so refresh() can hide or show times, days
    // and caption with a single call.
    m_workHoursRows = new QWidget(group);
    m_workHoursRows->setObjectName(QStringLiteral("workHoursRows"));
    auto *rows = new QVBoxLayout(m_workHoursRows);
    rows->setContentsMargins(0, 0, 0, 0);
    auto *form = new QFormLayout;
    m_start = timeEdit(m_workHoursRows);
    m_start->setObjectName(QStringLiteral("start"));
    // `timeChanged` is also emitted when code sets the time, unlike the signals used for the combo
    // box and the blocklist. refresh() has to block it while it updates the two edits.
    connect(m_start, &QTimeEdit::timeChanged, this, [this](QTime time) {
        preferences().setWorkHoursStartMinute(RulesPaneText::minutesFromTime(time));
    });
    form->addRow(QStringLiteral("Start"), m_start);
    m_end = timeEdit(m_workHoursRows);
    m_end->setObjectName(QStringLiteral("end"));
    connect(m_end, &QTimeEdit::timeChanged, this, [this](QTime time) {
        preferences().setWorkHoursEndMinute(RulesPaneText::minutesFromTime(time));
    });
    form->addRow(QStringLiteral("End"), m_end);
    rows->addLayout(form);

    auto *days = new QVBoxLayout;
    days->setSpacing(6);
    days->setContentsMargins(0, 2, 0, 2);
    days->addWidget(PaneWidgets::text(QStringLiteral("Days"), 13, QFont::Medium, m_workHoursRows));
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    for (const RulesPaneText::Day &day : RulesPaneText::days()) {
        auto *button = new QPushButton(day.label, m_workHoursRows);
        button->setCheckable(true);
        button->setAutoDefault(false);
        // refresh() reads this property to find out which day the button stands for.
        button->setProperty("weekday", day.weekday);
        const int weekday = day.weekday;
        // `clicked` rather than `toggled`: setChecked() in refresh() does not emit it, so showing
        // the stored days cannot flip them again.
        connect(button, &QPushButton::clicked, this, [this, weekday] { toggleDay(weekday); });
        buttons->addWidget(button);
        m_days.append(button);
    }
    buttons->addStretch(1);
    days->addLayout(buttons);
    rows->addLayout(days);
    rows->addWidget(caption(RulesPaneText::workHoursCaption, m_workHoursRows));
    stack->addWidget(m_workHoursRows);
    return group;
}

// Flips one day in the stored set, whatever the button shows. With {2, 3} stored, toggling 3
// leaves {2}, and toggling 6 gives {2, 3, 6}. The button's colours follow when refresh() next
// runs.
void RulesPane::toggleDay(int weekday)
{
    QSet<qint64> days = preferences().workHoursDays();
    if (days.contains(weekday))
        days.remove(weekday);
    else
        days.insert(weekday);
    preferences().setWorkHoursDays(days);
}

void RulesPane::refresh()
{
    UserPreferences &prefs = preferences();
    PaneWidgets::setChecked(m_declined, prefs.skipDeclined());
    m_ownAddresses->setVisible(m_calendars.ownAddresses().isEmpty());
    PaneWidgets::setChecked(m_solo, prefs.skipNoAttendees());
    PaneWidgets::setChecked(m_noLink, prefs.skipNoJoinURL());
    // findData() gives -1 when no choice has the stored number of minutes. The preference itself
    // is left as it is, since nothing is written here.
    PaneWidgets::setCurrentIndex(m_minimum, m_minimum->findData(prefs.minDurationMinutes()));
    PaneWidgets::setText(m_blocklist, prefs.titleBlocklist());

    PaneWidgets::setChecked(m_workHours, prefs.workHoursEnabled());
    // The rows are only hidden when work hours are off; the times and days stay stored and are
    // back when the box is checked again.
    m_workHoursRows->setVisible(prefs.workHoursEnabled());
    for (const auto &[edit, minutes] : {std::pair(m_start, prefs.workHoursStartMinute()),
                                        std::pair(m_end, prefs.workHoursEndMinute())}) {
        const QTime time = RulesPaneText::timeFromMinutes(minutes);
        // An edit that already shows the right time is left alone, so a refresh set off by the
        // user's own typing does not disturb it.
        if (edit->time() != time) {
            // Without the blocker, setTime() would emit `timeChanged` and write the value just
            // read back to the preferences.
            const QSignalBlocker blocker(edit);
            edit->setTime(time);
        }
    }
    const QSet<qint64> days = prefs.workHoursDays();
    for (QPushButton *button : std::as_const(m_days)) {
        const bool on = days.contains(button->property("weekday").toInt());
        PaneWidgets::setChecked(button, on);
        QPalette colours = button->palette();
        // Colours are taken from the pane, not from the button, whose palette was overwritten by
        // the refresh before. Otherwise a day switched off would keep the highlighted text colour
        // it had while on.
        const QPalette base = this->palette();
        colours.setColor(QPalette::Button,
                         on ? base.color(QPalette::Highlight) : base.color(QPalette::Mid));
        colours.setColor(QPalette::ButtonText,
                         on ? base.color(QPalette::HighlightedText)
                            : base.color(QPalette::ButtonText));
        button->setPalette(colours);
    }
}

} // namespace quenrow
