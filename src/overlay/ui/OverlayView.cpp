/*
 * Paints one alert as a widget and turns clicks on it into signals. A timer moves the stored time
 * on each second and drops the cached layout, and the next paint or hit test builds it again, so
 * drawing and clicking share the same rectangles. The appear animation only drives a progress
 * number, which the paint code turns into opacity and scale. A click counts when press and release
 * land on the same target.
 */
#include "overlay/ui/OverlayView.h"

#include "overlay/AlertMotion.h"
#include "overlay/ui/OverlayViewAccessible.h"
#include "overlay/ui/SoftShadow.h"
#include "platform/symbols/ui/SystemSymbol.h"

#include <QApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace quenrow {

namespace {

using namespace std::chrono_literals;

QColor toColor(const RgbaColor &colour)
{
    return QColor::fromRgbF(float(colour.red), float(colour.green), float(colour.blue),
                            float(colour.alpha));
}

} // namespace

// The clock is kept by reference, so it has to outlive the view. m_now can be read from m_clock
// here because the class declares m_clock first, and members are initialised in that order.
OverlayView::OverlayView(const AlertEvent &event, AlertStyle style, Options options,
                         QWidget *parent)
    : QWidget(parent)
    , m_event(event)
    , m_style(style)
    , m_clock(options.clock)
    , m_showAttendees(std::move(options.showAttendees))
    , m_reduceMotion(options.reduceMotion)
    , m_now(m_clock.now())
{
    OverlayViewAccessible::install();
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    QPalette clear = palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    setPalette(clear);

    m_tick = m_clock.createTimer();
    m_tick->setRepeating(true);
    m_tick->setCallback([this] { tick(); });
    m_tick->start(1s);
}

// Defined here because the header only forward-declares SoftShadow, and the unique_ptr members
// need the full type to delete it.
OverlayView::~OverlayView() = default;

// Builds a new model on each call, but for the stored m_now and not the current time, so calls
// between two ticks agree on the moment. Without a callback, attendees are shown.
AlertViewModel OverlayView::model() const
{
    const bool showAttendees = m_showAttendees ? m_showAttendees() : true;
    return AlertViewModel(m_event, m_style, showAttendees, m_now);
}

// Built on first use after each invalidation. References and pointers into it hold only until
// invalidateLayout() runs, which a tick or a resize does.
const AlertLayout &OverlayView::layout() const
{
    if (!m_layout)
        m_layout.emplace(model(), QSizeF(size()), font());
    return *m_layout;
}

// The time moves on and the old layout goes before contentChanged() is called, so a layout() call
// from there on already answers for the new second.
void OverlayView::tick()
{
    m_now = m_clock.now();
    invalidateLayout();
    update();
    OverlayViewAccessible::contentChanged(this);
}

void OverlayView::invalidateLayout()
{
    m_layout.reset();
}

void OverlayView::resizeEvent(QResizeEvent *event)
{
    invalidateLayout();
    QWidget::resizeEvent(event);
}

// Only the first show animates. Hiding the view and showing it again leaves the progress where it
// was.
void OverlayView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_hasAppeared)
        return;
    m_hasAppeared = true;
    if (m_reduceMotion) {
        m_appearProgress = 1;
        return;
    }
    m_appear = new QVariantAnimation(this);
    // Both ends are doubles so that the values between them are fractions; integer ends would jump
    // from 0 straight to 1.
    m_appear->setStartValue(0.0);
    m_appear->setEndValue(1.0);
    m_appear->setDuration(int(AlertMotion::appearDuration.count()));
    m_appear->setEasingCurve(AlertMotion::appearCurve());
    connect(m_appear, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_appearProgress = value.toDouble();
        update();
    });
    m_appear->start(QAbstractAnimation::DeleteWhenStopped);
}

void OverlayView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Source mode overwrites the pixels, alpha included. In the default mode, filling with a
    // transparent colour would change nothing and the old frame would show through.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    // The whole view, background included, grows from 94 % and fades in.
    const double progress = m_appearProgress;
    // Only the opacity is clamped. A progress outside 0 to 1 would still reach the scale: from a
    // start of 0.94, progress 0.5 gives 0.97 and 1.05 would give 1.003.
    painter.setOpacity(std::clamp(progress, 0.0, 1.0));
    const double scale =
        AlertMotion::appearStartScale + (1 - AlertMotion::appearStartScale) * progress;
    const QPointF centre = QRectF(rect()).center();
    // Moving the origin to the centre and back makes the view grow from its middle; scaling alone
    // would grow it from the top left corner.
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);

    const AlertViewModel current = model();
    for (const RgbaColor &layer : current.backgroundLayers())
        painter.fillRect(rect(), toColor(layer));

    // The card goes down before the items, which would otherwise be hidden beneath it.
    const AlertLayout &placed = layout();
    if (current.isCard())
        paintCard(painter, placed.rect(AlertLayout::Part::card));

    for (const AlertLayout::Item &item : placed.items()) {
        switch (item.type) {
        case AlertLayout::Item::Type::fill: {
            QPainterPath path;
            path.addRoundedRect(item.rect, item.cornerRadius, item.cornerRadius);
            painter.fillPath(path, item.colour);
            break;
        }
        case AlertLayout::Item::Type::symbol:
            SystemSymbol::paint(painter, item.symbol, item.rect, item.colour);
            break;
        case AlertLayout::Item::Type::text:
        case AlertLayout::Item::Type::digits:
            painter.setFont(item.font);
            painter.setPen(item.colour);
            for (const AlertLayout::Line &line : item.lines)
                painter.drawText(line.baseline, line.text);
            break;
        }
    }
}

void OverlayView::paintCard(QPainter &painter, const QRectF &card) const
{
    const AlertViewModel current = model();
    const AlertCardLook look = current.card();
    const double radius = current.metrics().cardCornerRadius;

    // Shadow and glow are kept between paints and made again when the card's size changes. The
    // position is passed at paint time, so a card that only moves reuses them.
    if (!m_shadow || m_shadowCardSize != card.size()) {
        m_shadow = std::make_unique<SoftShadow>(card.size(), radius, toColor(look.shadow),
                                                look.shadowRadius);
        m_glow =
            std::make_unique<SoftShadow>(card.size(), radius, toColor(look.glow), look.glowRadius);
        m_shadowCardSize = card.size();
    }
    m_shadow->paint(painter, card.translated(0, look.shadowOffsetY));
    m_glow->paint(painter, card);

    QPainterPath shape;
    shape.addRoundedRect(card, radius, radius);
    QLinearGradient diagonal(card.topLeft(), card.bottomRight());
    diagonal.setColorAt(0, toColor(look.gradientTopLeading));
    diagonal.setColorAt(1, toColor(look.gradientBottomTrailing));
    painter.fillPath(shape, diagonal);
    QLinearGradient sheen(card.topLeft(), card.bottomLeft());
    sheen.setColorAt(0, toColor(look.sheenTop));
    sheen.setColorAt(1, toColor(look.sheenBottom));
    painter.fillPath(shape, sheen);

    // The border lies inside the card's edge.
    const double inset = look.borderWidth / 2;
    QPainterPath border;
    // A pen covers half its width on each side of the path. With a width of 2 the path runs 1
    // inside the card, and the stroke reaches from the edge to 2 inward; the radius shrinks by the
    // same 1 to keep the corners parallel.
    border.addRoundedRect(card.adjusted(inset, inset, -inset, -inset), radius - inset,
                          radius - inset);
    painter.setPen(QPen(toColor(look.border), look.borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(border);
}

// The first match wins where targets overlap. The pointer leads into the cached layout, so it must
// not be kept across a tick or a resize.
const AlertLayout::Target *OverlayView::targetAt(const QPointF &position) const
{
    for (const AlertLayout::Target &target : layout().targets()) {
        if (target.rect.contains(position))
            return &target;
    }
    return nullptr;
}

void OverlayView::mousePressEvent(QMouseEvent *event)
{
    m_pressedTarget.reset();
    if (event->button() != Qt::LeftButton)
        return;
    // Remembers the index and not the pointer, because a tick may rebuild the layout while the
    // button is held. A press on target 2 is then compared with index 2 of the new list.
    if (const AlertLayout::Target *target = targetAt(event->position()))
        m_pressedTarget = target - layout().targets().data();
}

void OverlayView::mouseReleaseEvent(QMouseEvent *event)
{
    // The press is forgotten whichever button is released, so it can trigger at most once.
    const std::optional<qsizetype> pressed = std::exchange(m_pressedTarget, std::nullopt);
    if (event->button() != Qt::LeftButton || !pressed)
        return;
    const AlertLayout::Target *target = targetAt(event->position());
    if (!target || target - layout().targets().data() != *pressed)
        return;
    trigger(*target);
}

// A target without an action is taken to be a sibling's Join, so a new kind of target needs an
// action or its own case here.
void OverlayView::trigger(const AlertLayout::Target &target)
{
    if (!target.action) {
        Q_EMIT siblingJoinRequested(target.siblingJoinURL);
        return;
    }
    switch (*target.action) {
    case AlertAction::join:
        Q_EMIT joinRequested();
        break;
    case AlertAction::copyLink:
        Q_EMIT copyLinkRequested();
        break;
    case AlertAction::snooze:
        Q_EMIT snoozeRequested(5);
        break;
    case AlertAction::dismiss:
        Q_EMIT dismissRequested();
        break;
    }
}

} // namespace quenrow
