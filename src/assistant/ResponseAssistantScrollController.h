#pragma once

#include "assistant/ResponseAssistantScrollDirection.h"
#include "assistant/ResponseAssistantScrollSurface.h"
#include "assistant/ScrollDisplayLinkDriver.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quenrow {

class Clock;

// Keyboard scrolling of the answer for one showing of the panel. A tap of a
// scroll shortcut eases a quarter of the visible height; holding it scrolls one
// visible height per second until the release or the edge; reduced motion turns
// both into jumps. Each generation keeps its offset, past its first line, for
// as long as the showing lasts. Main thread only.
class ResponseAssistantScrollController
{
public:
    using Direction = ResponseAssistantScrollDirection;
    using FrameDriverFactory = std::function<std::unique_ptr<ScrollDisplayLinkDriver>(
        double refreshRate, std::function<void()> tick)>;

    struct Options
    {
        // Timers of the default frame driver and, without `now`, the time.
        Clock *clock = nullptr;
        // Seconds on a clock that only moves forward.
        std::function<double()> now;
        // Asked at every use, so that a change of the setting applies at once.
        std::function<bool()> reduceMotion;
        FrameDriverFactory frameDriver;
    };

    ResponseAssistantScrollController();
    explicit ResponseAssistantScrollController(Options options);
    ~ResponseAssistantScrollController();
    ResponseAssistantScrollController(const ResponseAssistantScrollController &) = delete;
    ResponseAssistantScrollController &
    operator=(const ResponseAssistantScrollController &) = delete;

    // The panel state is made before the app's motion setting is at hand.
    void setReduceMotion(std::function<bool()> reduceMotion);

    // The answer view reports its scroll view, the generation it shows and the
    // blank band above the first line after each layout; repeats are ignored.
    void activate(ResponseAssistantScrollSurface *surface, const QUuid &key, double topHeadroom);
    // Key-down and key-up of a scroll shortcut.
    void scroll(Direction direction);
    void endScroll(Direction direction);
    // Stops scrolling and remembers where the answer stands.
    void cancel();
    void rememberActiveOffset();

    // One frame of the running motion.
    void advanceAnimation();
    // A menu of ours opened (`began`) or closed: key-downs wait until all closed.
    void menuTrackingChanged(quintptr menu, bool began);
    // The machine goes to sleep or the user session is switched away.
    void sessionInterrupted();

    bool isAnimating() const { return m_motion.has_value(); }
    // The generation and headroom the last activation reported.
    std::optional<QUuid> activeKey() const { return m_activeKey; }
    double activeTopHeadroom() const { return m_activeTopHeadroom; }
    std::optional<double> rememberedOffset(const QUuid &key) const;

private:
    struct Motion
    {
        Direction direction;
        double startY;
        double targetY;
        double startedAt;
        double lastFrameTime;
        double lastAppliedY;
        double nextReducedStep;
    };

    double currentOffset() const;
    double maximumOffset() const;
    double clamped(double y) const;
    double signedStep(Direction direction) const;
    // Clamps, moves and returns where the view now stands.
    double scrollTo(double y);
    bool reduceMotion() const;
    void startFrames();

    Options m_options;
    QPointer<ResponseAssistantScrollSurface> m_surface;
    std::optional<QUuid> m_activeKey;
    double m_activeTopHeadroom = 0;
    QHash<QUuid, double> m_offsets;
    QSet<Direction> m_pressed;
    std::optional<Motion> m_motion;
    std::unique_ptr<ScrollDisplayLinkDriver> m_displayLink;
    QSet<quintptr> m_trackingMenus;
    // The exact offset last asked of the view, which shows it rounded to a pixel.
    std::optional<double> m_appliedY;
};

} // namespace quenrow
