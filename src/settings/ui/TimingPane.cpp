/*
 * Edits when alerts come: a list of lead times, travel padding and a wrap-up alert. Each handler
 * reads the current preference, works out the new value and writes it back, without touching the
 * other controls; refresh() then sets rows, buttons and pickers from what is stored. The lead-time
 * rows are built once and shown or hidden as the list grows and shrinks, so handlers may be called
 * for a row that no longer has an entry and check for that. Lead times are in seconds, travel
 * padding and wrap-up in minutes.
 */
#include "settings/ui/TimingPane.h"

#include "platform/symbols/ui/SystemSymbol.h"
#include "preferences/UserPreferences.h"
#include "settings/LeadTimes.h"
#include "settings/ui/PaneScaffold.h"
#include "settings/ui/PaneWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quenrow {

const QString TimingPane::title = QStringLiteral("Timing");
const QString TimingPane::subtitle =
    QStringLiteral("When should Quenrow alert you? Stack up to 3 lead times for the same event.");
const QString TimingPane::tipText =
    QStringLiteral("Tip: add `!quen-N` to an event title (e.g. *Standup !quen-2*) to override "
                   "lead time per event.");

namespace {

// The option holding `value`; -1, no selection, for a value set elsewhere.
template<size_t N>
int indexOf(const std::array<qint64, N> &options, qint64 value)
{
    // The position doubles as the picker's index, so a picker must be filled from the same array
    // in the same order. With options {60, 300}, for example, 300 gives 1 and 120 gives -1.
    const auto found = std::find(options.begin(), options.end(), value);
    return found == options.end() ? -1 : int(found - options.begin());
}

QIcon symbolIcon(const QString &name, const QColor &colour, const QWidget *widget)
{
    // Drawn at the widget's pixel ratio, so the icon stays sharp on a high-density screen.
    return QIcon(
        QPixmap::fromImage(SystemSymbol::image(name, 16, colour, widget->devicePixelRatioF())));
}

} // namespace

TimingPane::TimingPane(UserPreferences &preferences, QWidget *parent)
    : SettingsPane(preferences, parent)
{
    setObjectName(QStringLiteral("timingPane"));
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(buildLeadTimes(content));
    stack->addWidget(buildTravel(content));
    stack->addWidget(buildWrapUp(content));
    m_tip = PaneWidgets::markdownCaption(tipText, 11, content);
    m_tip->setObjectName(QStringLiteral("tip"));
    stack->addWidget(m_tip);
    stack->addStretch();

    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(new PaneScaffold(title, subtitle, content, this));
    // Comes last, since refresh() works on the controls that the three builders create.
    startRefreshing();
}

QWidget *TimingPane::buildLeadTimes(QWidget *parent)
{
    auto *group = new QGroupBox(QStringLiteral("Lead times"), parent);
    group->setObjectName(QStringLiteral("leadTimes"));
    auto *rows = new QVBoxLayout(group);
    // Rows are indexed, not tied to a value: after a merge or removal the same
    // row shows whatever the list now holds at its index.
    for (qsizetype i = 0; i < LeadTimes::maximum; ++i) {
        LeadRow row;
        row.widget = new QWidget(group);
        row.widget->setObjectName(QStringLiteral("leadRow%1").arg(i));
        auto *line = new QHBoxLayout(row.widget);
        line->setContentsMargins(0, 0, 0, 0);
        if (i == 0) {
            row.label = PaneWidgets::text(QStringLiteral("Alert me"), 13, QFont::Normal, group);
        } else {
            row.label = PaneWidgets::secondaryText(QStringLiteral("Then again"), 13, group);
        }
        // The label was created under the group, but adding it to this layout makes row.widget its
        // parent. Hiding row.widget therefore hides the label, the picker and the remove button
        // together.
        line->addWidget(row.label);
        line->addStretch();
        row.picker = new QComboBox(row.widget);
        row.picker->setObjectName(QStringLiteral("leadPicker"));
        row.picker->setFixedWidth(170);
        // Adds one item per entry of LeadTimes::leadTimes, in array order. chooseLeadTime() uses
        // the chosen item's index directly on that array, so an extra item or another order here
        // would store the wrong time.
        for (const qint64 seconds : LeadTimes::leadTimes)
            row.picker->addItem(LeadTimes::label(seconds) + QStringLiteral(" before"),
                                QVariant(seconds));
        // Emitted for the user's choice and not for setCurrentIndex(), so filling the picker from
        // refresh() does not write the list again.
        connect(row.picker, &QComboBox::activated, this,
                [this, i](int option) { chooseLeadTime(i, option); });
        line->addWidget(row.picker);
        row.remove = new QPushButton(row.widget);
        row.remove->setObjectName(QStringLiteral("removeLeadTime"));
        row.remove->setFlat(true);
        row.remove->setAutoDefault(false);
        row.remove->setIcon(
            symbolIcon(QStringLiteral("minus.circle.fill"), PaneWidgets::secondary(this), this));
        row.remove->setToolTip(QStringLiteral("Remove this lead time"));
        row.remove->setAccessibleName(QStringLiteral("Remove this lead time"));
        connect(row.remove, &QPushButton::clicked, this, [this, i] { removeLeadTime(i); });
        line->addWidget(row.remove);
        rows->addWidget(row.widget);
        // The list keeps copies of the four pointers; the widgets themselves belong to their Qt
        // parents.
        m_leadRows.append(row);
    }

    m_add = new QPushButton(QStringLiteral("Add another lead time"), group);
    m_add->setObjectName(QStringLiteral("addLeadTime"));
    m_add->setFlat(true);
    m_add->setAutoDefault(false);
    m_add->setIcon(
        symbolIcon(QStringLiteral("plus.circle"), palette().color(QPalette::ButtonText), this));
    connect(m_add, &QPushButton::clicked, this, [this] {
        UserPreferences &prefs = preferences();
        // Read at the click and not taken from the rows on screen, which may lag behind the
        // preference.
        const QList<qint64> stored = prefs.leadTimesSeconds();
        // A second click before the refresh hid the button must not go past three.
        if (stored.size() >= LeadTimes::maximum)
            return;
        prefs.setLeadTimesSeconds(LeadTimes::appended(stored));
    });
    auto *addRow = new QHBoxLayout;
    addRow->addWidget(m_add);
    addRow->addStretch();
    rows->addLayout(addRow);

    QLabel *footer = PaneWidgets::secondaryText(
        QStringLiteral("Up to 3. Each one fires a separate alert before the meeting starts."), 11,
        group);
    footer->setWordWrap(true);
    rows->addWidget(footer);
    return group;
}

QWidget *TimingPane::buildTravel(QWidget *parent)
{
    auto *group = new QGroupBox(QStringLiteral("Travel padding"), parent);
    auto *form = new QFormLayout(group);
    m_travel = new QComboBox(group);
    m_travel->setObjectName(QStringLiteral("travelPadding"));
    for (const qint64 minutes : LeadTimes::travelTimePaddings)
        m_travel->addItem(LeadTimes::travelPaddingLabel(minutes), QVariant(minutes));
    connect(m_travel, &QComboBox::activated, this, [this](int option) {
        // An index of -1 means no item, and its empty data would otherwise be stored as 0 minutes.
        if (option >= 0)
            preferences().setTravelTimePaddingMinutes(m_travel->itemData(option).toLongLong());
    });
    form->addRow(QStringLiteral("Add for events with a location"), m_travel);
    return group;
}

QWidget *TimingPane::buildWrapUp(QWidget *parent)
{
    auto *group = new QGroupBox(QStringLiteral("Wrap-up alert"), parent);
    auto *form = new QFormLayout(group);
    m_wrapUp = new QCheckBox(QStringLiteral("Alert me before a meeting ends"), group);
    m_wrapUp->setObjectName(QStringLiteral("wrapUp"));
    // Writes just the switch. The chosen minutes stay stored while it is off, and their picker is
    // enabled or disabled by refresh(), not here.
    connect(m_wrapUp, &QCheckBox::toggled, this,
            [this](bool on) { preferences().setWrapUpEnabled(on); });
    // Added without a label of its own, so the checkbox spans the whole width of the form.
    form->addRow(m_wrapUp);
    m_wrapUpMinutes = new QComboBox(group);
    m_wrapUpMinutes->setObjectName(QStringLiteral("wrapUpMinutes"));
    for (const qint64 minutes : LeadTimes::wrapUpMinutes)
        m_wrapUpMinutes->addItem(LeadTimes::wrapUpLabel(minutes), QVariant(minutes));
    connect(m_wrapUpMinutes, &QComboBox::activated, this, [this](int option) {
        if (option >= 0)
            preferences().setWrapUpMinutes(m_wrapUpMinutes->itemData(option).toLongLong());
    });
    form->addRow(QStringLiteral("Minutes before end"), m_wrapUpMinutes);
    return group;
}

void TimingPane::chooseLeadTime(qsizetype index, int option)
{
    // The option indexes a fixed array further down, so both ends of the range are checked first.
    if (option < 0 || option >= int(LeadTimes::leadTimes.size()))
        return;
    UserPreferences &prefs = preferences();
    const QList<qint64> stored = prefs.leadTimesSeconds();
    // A row past the end of the stored list has nothing to replace: with two entries, indexes 0
    // and 1 pass and 2 returns. Choosing in a spare row therefore never adds an entry; the add
    // button does that.
    if (index >= stored.size())
        return;
    // The picker is not set from here. The written list may differ from the plain replacement, and
    // the rows take their values from it at the next refresh.
    prefs.setLeadTimesSeconds(LeadTimes::replaced(stored, index, LeadTimes::leadTimes[option]));
}

void TimingPane::removeLeadTime(qsizetype index)
{
    UserPreferences &prefs = preferences();
    const QList<qint64> stored = prefs.leadTimesSeconds();
    // Never empties the list, even from a button the refresh has yet to hide.
    if (index >= stored.size() || stored.size() < 2)
        return;
    // Later entries move up by one: of three entries, removing index 1 leaves the former third one
    // to be shown in the second row.
    prefs.setLeadTimesSeconds(LeadTimes::removed(stored, index));
}

void TimingPane::refresh()
{
    const UserPreferences &prefs = preferences();
    const QList<qint64> stored = prefs.leadTimesSeconds();
    // With two entries stored, rows 0 and 1 are shown with their remove buttons, row 2 is hidden
    // and the add button stays. With one entry, row 0 has no remove button, as that entry must
    // stay. With three, the add button goes.
    for (qsizetype i = 0; i < m_leadRows.size(); ++i) {
        const LeadRow &row = m_leadRows[i];
        const bool shown = i < stored.size();
        row.widget->setVisible(shown);
        row.remove->setVisible(stored.size() >= 2);
        // The list is read just for a shown row; stored[i] past its end would be out of bounds.
        PaneWidgets::setCurrentIndex(row.picker,
                                     shown ? indexOf(LeadTimes::leadTimes, stored[i]) : -1);
    }
    m_add->setVisible(stored.size() < LeadTimes::maximum);
    PaneWidgets::setCurrentIndex(
        m_travel, indexOf(LeadTimes::travelTimePaddings, prefs.travelTimePaddingMinutes()));
    PaneWidgets::setChecked(m_wrapUp, prefs.wrapUpEnabled());
    PaneWidgets::setCurrentIndex(m_wrapUpMinutes,
                                 indexOf(LeadTimes::wrapUpMinutes, prefs.wrapUpMinutes()));
    // Follows the stored switch, and the picker keeps showing the stored minutes while it is
    // greyed out.
    m_wrapUpMinutes->setEnabled(prefs.wrapUpEnabled());
}

} // namespace quenrow
