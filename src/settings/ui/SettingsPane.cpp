/*
 * Runs a pane's refresh() once at the start, on preference changes and when the pane is shown.
 */
#include "settings/ui/SettingsPane.h"

#include "preferences/UserPreferences.h"
#include "settings/PaneRefresh.h"

#include <QShowEvent>

namespace quenrow {

SettingsPane::SettingsPane(UserPreferences &preferences, QWidget *parent)
    : QWidget(parent)
    , m_preferences(preferences)
{ }

// refresh() is pure virtual here; called from the subclass's constructor, it reaches that
// subclass's override.
void SettingsPane::startRefreshing()
{
    m_refresh = new PaneRefresh(
        m_preferences.defaults(), [this] { refresh(); }, this);
    refresh();
}

void SettingsPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as a restored window, and need no
    // refresh.
    if (m_refresh && !event->spontaneous())
        refresh();
}

} // namespace quenrow
