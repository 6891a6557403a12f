/*
 * Pairs a sidebar of categories with one pane at a time. A change of selection, by the user or
 * through select(), reaches showSelection(), which deletes the old pane and has buildPane() make
 * the new one from the services passed in. The sidebar's row numbers double as the numeric values
 * of SettingsCategory, so allSettingsCategories must list the categories in the order of those
 * values. The services are held by reference or pointer and have to outlive the view.
 */
#include "settings/ui/SettingsView.h"

#include "assistant/AnthropicKeychain.h"
#include "assistant/OpenAIKeychain.h"
#include "assistant/ResponseAssistantProfileBindingStore.h"
#include "base/Clock.h"
#include "calendar/EventStore.h"
#include "platform/files/FileReveal.h"
#include "platform/symbols/ui/SystemSymbol.h"
#include "settings/ui/AIAssistantPane.h"
#include "settings/ui/AboutPane.h"
#include "settings/ui/BehaviorPane.h"
#include "settings/ui/CalendarsPane.h"
#include "settings/ui/ConnectedAppsPane.h"
#include "settings/ui/PaneScaffold.h"
#include "settings/ui/RemindersPane.h"
#include "settings/ui/RulesPane.h"
#include "settings/ui/ShortcutsPane.h"
#include "settings/ui/SoundPane.h"
#include "settings/ui/StylePane.h"
#include "settings/ui/TimingPane.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QVBoxLayout>

namespace quenrow {

namespace {

// Widths in logical pixels. The two minimums add up to 180 + 420 = 600, which fits into the
// settings window's minimum width of 640.
constexpr int sidebarMinimum = 180;
constexpr int sidebarIdeal = 200;
constexpr int sidebarMaximum = 220;
constexpr int detailMinimum = 420;

// A list that asks for the ideal width. Under the Preferred policy the layout starts from 200 and
// can move between the minimum of 180 and the maximum of 220, while the detail side takes the
// spare room.
class Sidebar : public QListWidget
{
public:
    using QListWidget::QListWidget;
    QSize sizeHint() const override
    {
        return QSize(sidebarIdeal, QListWidget::sizeHint().height());
    }
};

} // namespace

SettingsView::SettingsView(const Services &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
{
    setObjectName(QStringLiteral("settingsView"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_sidebar = new Sidebar(this);
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebar->setMinimumWidth(sidebarMinimum);
    m_sidebar->setMaximumWidth(sidebarMaximum);
    m_sidebar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setIconSize(QSize(16, 16));
    const QColor ink = m_sidebar->palette().color(QPalette::Text);
    for (const SettingsCategory category : allSettingsCategories) {
        auto *item = new QListWidgetItem(title(category), m_sidebar);
        // The raw value identifies the category independently of the displayed title; selection()
        // turns it back into a category.
        item->setData(Qt::UserRole, rawValue(category));
        // The symbol is drawn in the sidebar's text colour and at the screen's pixel ratio, so it
        // stays sharp on a scaled display.
        item->setIcon(QIcon(QPixmap::fromImage(
            SystemSymbol::image(symbolName(category), 16, ink, devicePixelRatioF()))));
    }
    row->addWidget(m_sidebar);

    auto *detail = new QWidget(this);
    detail->setObjectName(QStringLiteral("detail"));
    detail->setMinimumWidth(detailMinimum);
    m_detail = new QVBoxLayout(detail);
    m_detail->setContentsMargins(0, 0, 0, 0);
    row->addWidget(detail, 1);

    // The first pane is built directly from the initial m_shown, without going through
    // showSelection().
    m_pane = buildPane(m_shown);
    m_detail->addWidget(m_pane);
    m_sidebar->setCurrentRow(static_cast<int>(m_shown));
    // Connected last, so that selecting the initial row above does not call the handler during
    // construction.
    connect(m_sidebar, &QListWidget::itemSelectionChanged, this, &SettingsView::showSelection);
}

std::optional<SettingsCategory> SettingsView::selection() const
{
    const QList<QListWidgetItem *> selected = m_sidebar->selectedItems();
    if (selected.isEmpty())
        return std::nullopt;
    return settingsCategoryFromRawValue(selected.first()->data(Qt::UserRole).toString());
}

// Only moves the sidebar's row; the pane follows through the selection signal, so highlight and
// pane change by the same path as on a click.
void SettingsView::select(SettingsCategory category)
{
    m_sidebar->setCurrentRow(static_cast<int>(category));
}

void SettingsView::showSelection()
{
    // A cleared selection falls back to Calendars, so there is always a category to show.
    const SettingsCategory category = selection().value_or(SettingsCategory::calendars);
    // Returning early keeps the present pane with its scroll position and unsaved view state, for
    // example when the selection is cleared while Calendars is showing.
    if (category == m_shown && m_pane)
        return;
    m_shown = category;
    if (m_pane) {
        // Its sheets go with it: they are its children.
        m_detail->removeWidget(m_pane);
        m_pane->hide();
        // Deleted at once rather than later, so the old pane is gone before its successor is built
        // and the two never coexist. Pointers obtained from pane() end here.
        delete m_pane;
    }
    m_pane = buildPane(category);
    m_detail->addWidget(m_pane);
    // A child created under a parent that is already visible starts out hidden, so it has to be
    // shown explicitly.
    m_pane->show();
}

// Makes a new pane on each call, as a child of this view; the caller puts it into the detail
// layout. A case that breaks out of the switch ends at the placeholder, so the result is never
// null.
QWidget *SettingsView::buildPane(SettingsCategory category)
{
    switch (category) {
    case SettingsCategory::calendars:
        return new CalendarsPane(m_services.preferences, m_services.eventStore, Clock::system(),
                                 this);
    case SettingsCategory::reminders:
        return new RemindersPane(m_services.preferences, m_services.eventStore, this);
    case SettingsCategory::timing:
        return new TimingPane(m_services.preferences, this);
    case SettingsCategory::sound:
        return new SoundPane(m_services.preferences, m_services.audio, this);
    case SettingsCategory::rules:
        return new RulesPane(m_services.preferences, m_services.eventStore.database(), this);
    case SettingsCategory::shortcuts:
        // The pane takes a reference, so without a registry the placeholder is shown instead.
        if (m_services.shortcuts)
            return new ShortcutsPane(*m_services.shortcuts, this);
        break;
    case SettingsCategory::about:
        return new AboutPane(this);
    case SettingsCategory::style:
        return new StylePane(m_services.preferences, m_services.notifications, this);
    case SettingsCategory::connectedApps:
        return new ConnectedAppsPane(m_services.consumers, m_services.apiServer, this);
    case SettingsCategory::behavior:
        return new BehaviorPane(m_services.preferences, m_services.notifications, Clock::system(),
                                m_services.requestFocusAuthorization, this);
    case SettingsCategory::aiAssistant:
        // Both key stores are dereferenced below, so one alone is not enough. The shortcut
        // registry is passed on as a pointer and may be null here.
        if (m_services.anthropicKeychain && m_services.openAIKeychain)
            return new AIAssistantPane(
                m_services.preferences, {*m_services.anthropicKeychain, *m_services.openAIKeychain},
                ResponseAssistantProfileBindingStore::shared(), FileReveal::session(),
                m_services.shortcuts, m_services.notifications, this);
        break;
    default:
        break;
    }
    // A category whose pane is still to come shows its title alone.
    auto *placeholder = new PaneScaffold(title(category), std::nullopt, new QWidget, this);
    // The raw value makes the name distinct for each category.
    placeholder->setObjectName(QStringLiteral("pane-") + rawValue(category));
    return placeholder;
}

} // namespace quenrow
