#include "assistant/ResponseAssistantScrollController.h"

#include "base/Clock.h"

#include <algorithm>
#include <cmath>

namespace quenrow {

namespace {

// The eased first step, the pause before a held key repeats, and the longest
// frame a stalled timer may count when scrolling on.
constexpr double easeDuration = 0.16;
constexpr double holdDelay = 0.25;
constexpr double reducedStepInterval = 0.25;
constexpr double longestFrame = 0.05;
// One visible height per second is four quarter steps.
constexpr double stepsPerSecond = 4;
// Anything this far from where we last put the text was moved by someone else.
constexpr double foreignMove = 0.5;

} // namespace

ResponseAssistantScrollController::ResponseAssistantScrollController()
    : ResponseAssistantScrollController(Options {})
{ }

ResponseAssistantScrollController::ResponseAssistantScrollController(Options options)
    : m_options(std::move(options))
{
    if (!m_options.clock)
        m_options.clock = &Clock::system();
    if (!m_options.now) {
        m_options.now = [clock = m_options.clock] {
            return double(clock->uptime().count()) / 1000.0;
        };
    }
    if (!m_options.frameDriver) {
        m_options.frameDriver = [clock = m_options.clock](double refreshRate,
                                                          std::function<void()> tick) {
            return std::make_unique<ScrollDisplayLinkDriver>(*clock, refreshRate, std::move(tick));
        };
    }
}

ResponseAssistantScrollController::~ResponseAssistantScrollController() = default;

void ResponseAssistantScrollController::setReduceMotion(std::function<bool()> reduceMotion)
{
    m_options.reduceMotion = std::move(reduceMotion);
}

bool ResponseAssistantScrollController::reduceMotion() const
{
    return m_options.reduceMotion && m_options.reduceMotion();
}

double ResponseAssistantScrollController::currentOffset() const
{
    const double shown = m_surface->offset();
    // The bar holds whole pixels: as long as it shows what we asked for, the
    // exact value stands, else a 3.2 px frame would lose 0.2 px every time.
    if (m_appliedY && std::lround(*m_appliedY) == std::lround(shown))
        return *m_appliedY;
    return shown;
}

double ResponseAssistantScrollController::maximumOffset() const
{
    return std::max(0.0, m_surface->documentHeight() - m_surface->visibleHeight());
}

double ResponseAssistantScrollController::clamped(double y) const
{
    return std::clamp(y, 0.0, maximumOffset());
}

double ResponseAssistantScrollController::signedStep(Direction direction) const
{
    const double step = 0.25 * m_surface->visibleHeight();
    return direction == Direction::down ? step : -step;
}

double ResponseAssistantScrollController::scrollTo(double y)
{
    const double target = clamped(y);
    m_surface->scrollTo(target);
    m_appliedY = target;
    return currentOffset();
}

std::optional<double> ResponseAssistantScrollController::rememberedOffset(const QUuid &key) const
{
    const auto it = m_offsets.constFind(key);
    if (it == m_offsets.constEnd())
        return std::nullopt;
    return *it;
}

void ResponseAssistantScrollController::cancel()
{
    rememberActiveOffset();
    m_motion.reset();
    m_displayLink.reset();
}

void ResponseAssistantScrollController::rememberActiveOffset()
{
    if (!m_surface || !m_activeKey)
        return;
    m_offsets.insert(*m_activeKey, currentOffset() - m_activeTopHeadroom);
}

void ResponseAssistantScrollController::activate(ResponseAssistantScrollSurface *surface,
                                                 const QUuid &key, double topHeadroom)
{
    if (m_surface == surface && m_activeKey == key && m_activeTopHeadroom == topHeadroom)
        return;
    cancel();
    m_surface = surface;
    m_activeKey = key;
    m_activeTopHeadroom = topHeadroom;
    m_appliedY.reset();
    if (!m_surface)
        return;
    // A generation seen for the first time opens at its first line; a known one
    // at the same distance past it, whatever the headroom is now.
    const double base = rememberedOffset(key).value_or(0.0);
    scrollTo(base + topHeadroom);
}

void ResponseAssistantScrollController::scroll(Direction direction)
{
    if (!m_trackingMenus.isEmpty())
        return;
    if (m_pressed.contains(direction))
        return; // the keyboard's auto-repeat
    m_pressed.insert(direction);
    if (!m_surface || !m_activeKey)
        return;

    const double currentY = currentOffset();
    const bool sameWay = m_motion && m_motion->direction == direction;
    const double base = sameWay ? m_motion->targetY : currentY;
    const double target = clamped(base + signedStep(direction));
    if (target == currentY) {
        cancel();
        return;
    }
    const double t = m_options.now();
    m_motion = Motion {direction, currentY, target, t, t, currentY, t + reducedStepInterval};
    if (reduceMotion())
        m_motion->lastAppliedY = scrollTo(target);
    // A hidden panel animates nothing; the motion stays for the next key-down.
    if (!m_displayLink && m_surface->isWindowVisible())
        startFrames();
}

void ResponseAssistantScrollController::startFrames()
{
    m_displayLink = m_options.frameDriver(m_surface->refreshRate(), [this] { advanceAnimation(); });
}

void ResponseAssistantScrollController::advanceAnimation()
{
    if (!m_motion || !m_surface || !m_activeKey) {
        cancel();
        return;
    }
    Motion &motion = *m_motion;
    const double y = currentOffset();
    if (std::abs(y - motion.lastAppliedY) >= foreignMove) {
        cancel(); // the user scrolled by other means: keep and remember that
        return;
    }

    const double t = m_options.now();
    const double elapsed = std::max(t - motion.startedAt, 0.0);
    const bool held = m_pressed.contains(motion.direction);
    const bool reduced = reduceMotion();
    const double step = signedStep(motion.direction);
    double next = motion.targetY;
    if (elapsed < easeDuration && !reduced) {
        const double remaining = 1.0 - elapsed / easeDuration;
        next = motion.startY
            + (motion.targetY - motion.startY) * (1.0 - remaining * remaining * remaining);
    } else if (elapsed >= holdDelay && held) {
        // The first frame past the ease may find the text short of its target.
        const double base =
            motion.lastFrameTime < motion.startedAt + easeDuration ? motion.targetY : y;
        if (reduced) {
            next = base;
            if (t >= motion.nextReducedStep) {
                next = base + step;
                motion.nextReducedStep = t + reducedStepInterval;
            }
        } else {
            const double from = std::max(motion.lastFrameTime, motion.startedAt + holdDelay);
            const double dt = std::clamp(t - from, 0.0, longestFrame);
            next = base + step * stepsPerSecond * dt;
        }
    }

    const double newY = scrollTo(next);
    if (clamped(newY + step) == newY) {
        cancel(); // the edge
        return;
    }
    if (!held && elapsed >= easeDuration) {
        cancel(); // the tap is done
        return;
    }
    motion.lastFrameTime = t;
    motion.lastAppliedY = newY;
}

void ResponseAssistantScrollController::endScroll(Direction direction)
{
    m_pressed.remove(direction);
    if (!m_motion || m_motion->direction != direction)
        return;
    // A tap lets its eased step finish; the frames end it.
    if (!reduceMotion() && m_options.now() - m_motion->startedAt < easeDuration)
        return;
    cancel();
}

void ResponseAssistantScrollController::menuTrackingChanged(quintptr menu, bool began)
{
    if (!began) {
        m_trackingMenus.remove(menu);
        return;
    }
    m_trackingMenus.insert(menu);
    cancel();
    m_pressed.clear();
}

void ResponseAssistantScrollController::sessionInterrupted()
{
    cancel();
    m_pressed.clear();
    m_trackingMenus.clear();
}

} // namespace quenrow
