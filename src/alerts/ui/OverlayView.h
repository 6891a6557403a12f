#pragma once

#include "alerts/AlertActions.h"
#include "alerts/AlertEvent.h"
#include "alerts/AlertViewModel.h"
#include "alerts/ui/AlertLayout.h"
#include "base/Clock.h"
#include "preferences/AlertStyle.h"

#include <QDateTime>
#include <QImage>
#include <QPixmap>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QVariantAnimation;

namespace quenrow {

class SoftShadow;

// The content of one alert window: the style's background and, over it, the
// kind badge, the countdown, the meeting's details and the actions, all painted
// from an AlertViewModel. It refreshes every second on the clock and grows in
// on its first appearance unless motion is reduced. Clicks and keys go to its
// own AlertActions, which decides what they do; the quiz's answer field is the
// one real child widget.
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
        // What the buttons, keys and the quiz reach.
        AlertActions::Hooks actions;
    };

    OverlayView(const AlertEvent &event, AlertStyle style, Options options,
                QWidget *parent = nullptr);
    ~OverlayView() override;

    const AlertEvent &event() const { return m_event; }
    AlertStyle style() const { return m_style; }
    QDateTime now() const { return m_now; }
    AlertViewModel model() const;
    // The layout for the current size, moment and state of the actions.
    const AlertLayout &layout() const;
    AlertActions &actions() const { return *m_actions; }
    // The quiz's answer field; hidden while no question is up.
    QLineEdit *quizField() const { return m_quizField; }

    // Does what a click on that button does (assistive technology's press).
    void press(const AlertLayout::Pressable &what);

    // The blurred desktop (BackdropBlur::blur) that the glass style paints under
    // its tint; without one, glass is the tint alone. Other styles ignore it.
    void setBackdrop(const QImage &blurred);
    bool hasBackdrop() const { return !m_backdrop.isNull(); }

    bool hasAppeared() const { return m_hasAppeared; }
    // 0 before the first appearance, 1 once the appear animation has settled.
    double appearProgress() const { return m_appearProgress; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using Pressable = AlertLayout::Pressable;

    void tick();
    void invalidateLayout();
    void actionsChanged();
    void placeQuizField();
    void paintCard(QPainter &painter, const QRectF &card) const;
    void paintItem(QPainter &painter, const AlertLayout::Item &item) const;
    const AlertLayout::Target *targetAt(const QPointF &position) const;
    // Shows the target pressed or not; the row's buttons also tell the actions.
    void showPressed(std::optional<Pressable> target);
    // Takes a copy: acting may rebuild the layout the target came from.
    void activate(AlertLayout::Target target);
    // Return, Escape, S and Ctrl+C; true when the actions used the key.
    bool handleKey(QKeyEvent *event);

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
    QImage m_backdrop;
    mutable QPixmap m_scaledBackdrop; // m_backdrop at the view's size
    bool m_hasAppeared = false;
    double m_appearProgress = 0;
    QVariantAnimation *m_appear = nullptr;
    AlertActions *m_actions = nullptr;
    QLineEdit *m_quizField = nullptr;
    // The target the mouse went down on, while the button is held.
    std::optional<Pressable> m_mouseTarget;
    // The target drawn pressed, and how far (0 to 1): it eases in and out.
    std::optional<Pressable> m_pressedLook;
    double m_pressProgress = 0;
    QVariantAnimation *m_pressAnimation = nullptr;
};

} // namespace quenrow
