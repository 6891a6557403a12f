/*
 * Collapses a burst of window moves into one stored position. Each move overwrites the pending
 * point and starts the quiet timer, and moveEnded() writes the last point, whether the timer or a
 * caller invokes it.
 */
#include "assistant/DragPersistenceDelegate.h"

#include "base/Clock.h"
#include "preferences/UserPreferences.h"

namespace quenrow {

DragPersistenceDelegate::DragPersistenceDelegate(Clock &clock, UserPreferences &preferences,
                                                 QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_quiet(clock.createTimer())
{
    m_quiet->setCallback([this] { moveEnded(); });
}

DragPersistenceDelegate::~DragPersistenceDelegate() = default;

void DragPersistenceDelegate::windowDidMove(QPoint topLeft)
{
    // Leaves an earlier pending user move and its timer untouched.
    if (suppressPersistence)
        return;
    m_pending = topLeft;
    m_quiet->start(QuietPeriod);
}

void DragPersistenceDelegate::moveEnded()
{
    m_quiet->stop();
    if (!m_pending)
        return;
    // Empties the pending point before writing, so a repeated call stores nothing.
    const QPoint topLeft = *std::exchange(m_pending, std::nullopt);
    m_preferences.setResponseAssistantPanelOriginX(double(topLeft.x()));
    m_preferences.setResponseAssistantPanelOriginY(double(topLeft.y()));
}

} // namespace quenrow
