/*
 * Answers questions about scroll position, heights, visibility and refresh rate from the scroll
 * area's live widgets at each call, so no copy can go stale.
 */
#include "assistant/ui/AnswerScrollSurface.h"

#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

namespace quenrow {

AnswerScrollSurface::AnswerScrollSurface(QScrollArea *area)
    : ResponseAssistantScrollSurface(area)
    , m_area(area)
{ }

double AnswerScrollSurface::offset() const
{
    return m_area->verticalScrollBar()->value();
}

double AnswerScrollSurface::visibleHeight() const
{
    return m_area->viewport()->height();
}

double AnswerScrollSurface::documentHeight() const
{
    // What the bar lets scroll, which follows the laid-out document.
    return m_area->verticalScrollBar()->maximum() + visibleHeight();
}

void AnswerScrollSurface::scrollTo(double y)
{
    // The bar takes whole numbers, so 10.6 becomes 11. setValue also clamps to the bar's range, so
    // a target beyond either end stops there.
    m_area->verticalScrollBar()->setValue(int(std::lround(y)));
}

bool AnswerScrollSurface::isWindowVisible() const
{
    return m_area->window()->isVisible();
}

double AnswerScrollSurface::refreshRate() const
{
    const QScreen *screen = m_area->screen();
    // Zero means that there is no screen to ask.
    return screen ? screen->refreshRate() : 0;
}

} // namespace quenrow
