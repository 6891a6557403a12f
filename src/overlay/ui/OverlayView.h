#pragma once

#include "base/Clock.h"
#include "overlay/AlertEvent.h"
#include "overlay/AlertStyle.h"
#include "overlay/AlertViewModel.h"
#include "overlay/ui/AlertLayout.h"

#include <QDateTime>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;

namespace quenrow {

class SoftShadow;

// The content of one alert window: the style's background and, over it, the
// kind badge, the countdown, the meeting's details and the actions, all painted
// from an AlertViewModel. It refreshes every second on the clock and grows in
// on its first appearance unless motion is reduced.
class OverlayView : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        Clock &clock = Clock::system();
        // Read at every refresh, so a change shows within a second.
        std::function<bool()> showAttendees;
        bool reduceMotion = false;
    };

    OverlayView(const AlertEvent &event, AlertStyle style, Options options,
                QWidget *parent = nullptr);
    ~OverlayView() override;

    const AlertEvent &event() const { return m_event; }
    AlertStyle style() const { return m_style; }
    QDateTime now() const { return m_now; }
    AlertViewModel model() const;
    // The layout for the current size and moment.
    const AlertLayout &layout() const;

    bool hasAppeared() const { return m_hasAppeared; }
    // 0 before the first appearance, 1 once the appear animation has settled.
    double appearProgress() const { return m_appearProgress; }

Q_SIGNALS:
    void joinRequested();
    void copyLinkRequested();
    void snoozeRequested(int minutes);
    void dismissRequested();
    // A sibling row's Join: open the link, nothing else.
    void siblingJoinRequested(const QUrl &url);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void tick();
    void invalidateLayout();
    void paintCard(QPainter &painter, const QRectF &card) const;
    const AlertLayout::Target *targetAt(const QPointF &position) const;
    void trigger(const AlertLayout::Target &target);

    AlertEvent m_event;
    AlertStyle m_style;
    Clock &m_clock;
    std::function<bool()> m_showAttendees;
    bool m_reduceMotion;
    QDateTime m_now;
    std::unique_ptr<Timer> m_tick;
    mutable std::optional<AlertLayout> m_layout;
    mutable std::unique_ptr<SoftShadow> m_shadow;
    mutable std::unique_ptr<SoftShadow> m_glow;
    mutable QSizeF m_shadowCardSize;
    bool m_hasAppeared = false;
    double m_appearProgress = 0;
    QVariantAnimation *m_appear = nullptr;
    std::optional<qsizetype> m_pressedTarget;
};

} // namespace quenrow
