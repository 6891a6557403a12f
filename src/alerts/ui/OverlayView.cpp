/*
 * Paints one alert and turns clicks and keys into calls on its AlertActions. What is drawn and
 * what can be hit both come from one cached AlertLayout, built on demand from a fresh
 * AlertViewModel, the widget's size and the state of the actions. The one-second tick, a resize
 * and the actions' changed signal drop that cache. Clicks and assistive presses reach activate()
 * through a layout target, while keys go through handleKey(). Press feedback runs beside this as
 * an animated progress value that painting reads.
 */
#include "alerts/ui/OverlayView.h"

#include "alerts/ui/OverlayViewAccessible.h"
#include "platform/symbols/ui/SystemSymbol.h"
#include "platform/windows/AlertMotion.h"
#include "platform/windows/ui/SoftShadow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace quenrow {

namespace {

using namespace std::chrono_literals;

// Channels are fractions from 0 to 1, so an alpha of 0.5 is half transparent.
QColor toColor(const RgbaColor &colour)
{
    return QColor::fromRgbF(float(colour.red), float(colour.green), float(colour.blue),
                            float(colour.alpha));
}

} // namespace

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
    // The factory has to be in place before Qt first asks for this view's accessible interface, or
    // it would get a plain widget's.
    OverlayViewAccessible::install();
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    QPalette clear = palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    setPalette(clear);

    // Keys reach the view whenever its window is the key window.
    setFocusPolicy(Qt::StrongFocus);
    // actionsChanged() uses m_quizField, so nothing may make the actions emit changed until the
    // field below exists.
    m_actions = new AlertActions(event, std::move(options.actions), m_clock, this);
    connect(m_actions, &AlertActions::changed, this, &OverlayView::actionsChanged);

    // Frame, margins and focus ring are stripped so that the text fills exactly the rectangle
    // placeQuizField() computes.
    m_quizField = new QLineEdit(this);
    m_quizField->setObjectName(QStringLiteral("quizField"));
    m_quizField->setFrame(false);
    m_quizField->setTextMargins(0, 0, 0, 0);
    m_quizField->setContentsMargins(0, 0, 0, 0);
    m_quizField->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_quizField->setAccessibleName(QStringLiteral("Answer"));
    m_quizField->hide();
    // The focused field receives keys before the view does; the filter lets Return and Escape
    // reach the actions first.
    m_quizField->installEventFilter(this);
    connect(m_quizField, &QLineEdit::textChanged, m_actions, &AlertActions::setQuizAnswer);

    m_pressAnimation = new QVariantAnimation(this);
    m_pressAnimation->setObjectName(QStringLiteral("pressAnimation"));
    m_pressAnimation->setEasingCurve(QEasingCurve::OutQuad);
    connect(m_pressAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) {
                m_pressProgress = value.toDouble();
                // Once the release has eased back to 0 the look can go. While the mouse button is
                // still held on a target it is kept, because the first value of a new press may
                // also be 0.
                if (m_pressProgress <= 0 && !m_mouseTarget)
                    m_pressedLook.reset();
                update();
            });

    m_tick = m_clock.createTimer();
    m_tick->setRepeating(true);
    m_tick->setCallback([this] { tick(); });
    m_tick->start(1s);
}

// Defined here, where SoftShadow is a complete type; the unique_ptr members could not be destroyed
// from the header's forward declaration.
OverlayView::~OverlayView() = default;

// Built anew on each call from m_now rather than the clock, so painting, layout and field
// placement within one tick agree on the moment. Without a callback, attendees are shown.
AlertViewModel OverlayView::model() const
{
    const bool showAttendees = m_showAttendees ? m_showAttendees() : true;
    return AlertViewModel(m_event, m_style, showAttendees, m_now);
}

// Builds the layout on first use and then reuses it. The reference, and pointers to its targets or
// items, last only until invalidateLayout(), so don't hold them across a call that may change the
// actions.
const AlertLayout &OverlayView::layout() const
{
    if (!m_layout)
        m_layout.emplace(model(), *m_actions, QSizeF(size()), font());
    return *m_layout;
}

// The order matters: the time moves first, then the old layout goes, and placing the field builds
// the new one from that time.
void OverlayView::tick()
{
    m_now = m_clock.now();
    invalidateLayout();
    placeQuizField();
    update();
    OverlayViewAccessible::contentChanged(this);
}

void OverlayView::actionsChanged()
{
    invalidateLayout();
    const bool asking = m_actions->quiz().has_value();
    if (asking) {
        // Writing only on a difference stops the round trip from textChanged to the actions and
        // back here, and keeps the cursor in place while the user types, since setText() moves it
        // to the end.
        if (m_quizField->text() != m_actions->quizAnswer())
            m_quizField->setText(m_actions->quizAnswer());
        placeQuizField();
        m_quizField->show();
        if (m_actions->quizFieldFocused() && !m_quizField->hasFocus())
            m_quizField->setFocus(Qt::OtherFocusReason);
    } else if (!m_quizField->isHidden()) {
        // Hidden before it is cleared: clear() can emit textChanged and lead back here, and the
        // isHidden() check then skips this branch. That check also keeps ordinary changes, with no
        // question up, from taking the focus each time.
        m_quizField->hide();
        m_quizField->clear();
        // Back at the buttons, the keys belong to the view again.
        setFocus(Qt::OtherFocusReason);
    }
    // Targets are compared by identity in the rebuilt layout, because the old layout's pointers
    // are gone.
    if (m_mouseTarget && !layout().target(*m_mouseTarget)) {
        // What the mouse went down on is gone (the row turned into the prompt).
        m_mouseTarget.reset();
        showPressed(std::nullopt);
    }
    update();
    OverlayViewAccessible::contentChanged(this);
}

// Does nothing while no question is up, so the tick and resizes can call it freely.
void OverlayView::placeQuizField()
{
    if (!m_actions->quiz())
        return;
    const auto prompt = model().quizPrompt(*m_actions);
    if (!prompt)
        return;
    const AlertQuizField &look = prompt->field;
    m_quizField->setFont(AlertLayout::fontFor(look.font, font()));
    QPalette colours = m_quizField->palette();
    const auto toQColor = [](const RgbaColor &c) {
        return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
    };
    // The field draws no background of its own, so what the view paints beneath it shows through.
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Window, Qt::transparent);
    colours.setColor(QPalette::Text, toQColor(look.text));
    colours.setColor(QPalette::PlaceholderText, toQColor(look.placeholderColour));
    m_quizField->setPalette(colours);
    m_quizField->setPlaceholderText(look.placeholder);
    const QRectF frame = layout().rect(AlertLayout::Part::quizField);
    // Padding is taken off each side, then the result grows outwards to whole pixels. A frame from
    // 20.5 to 120.5 with a padding of 8 gives 28.5 to 112.5, which becomes 28 to 113.
    m_quizField->setGeometry(frame
                                 .adjusted(look.horizontalPadding, look.verticalPadding,
                                           -look.horizontalPadding, -look.verticalPadding)
                                 .toAlignedRect());
}

void OverlayView::invalidateLayout()
{
    m_layout.reset();
}

// The scaled copy must be dropped too: painting rescales only when the sizes differ, so a new
// image at an unchanged view size would otherwise never appear.
void OverlayView::setBackdrop(const QImage &blurred)
{
    m_backdrop = blurred;
    m_scaledBackdrop = QPixmap();
    update();
}

// The cached layout was measured for the old size, so it goes before the field is placed.
void OverlayView::resizeEvent(QResizeEvent *event)
{
    invalidateLayout();
    placeQuizField();
    QWidget::resizeEvent(event);
}

// The appearance plays once; hiding and showing the view again leaves the progress as it is. With
// reduced motion the progress goes straight to 1, since at 0 the view would be painted fully
// transparent.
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
    // Source mode overwrites pixels, alpha included. Filling with a transparent colour in the
    // usual SourceOver mode would change nothing.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    // The whole view, background included, grows from 94 % and fades in; the
    // blurred desktop only fades, staying over the desktop it shows.
    const double progress = m_appearProgress;
    painter.setOpacity(std::clamp(progress, 0.0, 1.0));
    if (m_style == AlertStyle::glass && !m_backdrop.isNull()) {
        // Smooth scaling is costly, so the result is kept until the view's size or the backdrop
        // changes.
        if (m_scaledBackdrop.size() != size())
            m_scaledBackdrop = QPixmap::fromImage(
                m_backdrop.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        painter.drawPixmap(0, 0, m_scaledBackdrop);
    }
    // Halfway through, a start scale of 0.94 gives 0.94 + 0.06 × 0.5 = 0.97. The two translations
    // around the scaling keep the centre fixed. The backdrop is already drawn by now, which is why
    // it doesn't grow.
    const double scale =
        AlertMotion::appearStartScale + (1 - AlertMotion::appearStartScale) * progress;
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);

    const AlertViewModel current = model();
    for (const RgbaColor &layer : current.backgroundLayers())
        painter.fillRect(rect(), toColor(layer));

    const AlertLayout &placed = layout();
    if (current.isCard())
        paintCard(painter, placed.rect(AlertLayout::Part::card));

    // Items are painted in the layout's order, so later ones cover earlier ones.
    for (const AlertLayout::Item &item : placed.items())
        paintItem(painter, item);
}

// Draws one item, with save and restore keeping its press transform, pen and font from reaching
// the next.
void OverlayView::paintItem(QPainter &painter, const AlertLayout::Item &item) const
{
    QColor colour = item.colour;
    painter.save();
    // m_pressedLook is tested first because two empty optionals compare equal, and items that
    // can't be pressed would then match.
    if (m_pressedLook && item.pressable == m_pressedLook && m_pressProgress > 0) {
        // Pressed: the whole button shrinks about its centre; only the fill dims.
        if (const AlertLayout::Target *target = layout().target(*m_pressedLook)) {
            // The centre is the target's, not the item's, so a button's fill, symbol and label
            // shrink as one. With a pressedScale of 0.9, half progress gives 1 - 0.1 × 0.5 = 0.95.
            const double scale = 1 - (1 - AlertActions::pressedScale) * m_pressProgress;
            const QPointF centre = target->rect.center();
            painter.translate(centre);
            painter.scale(scale, scale);
            painter.translate(-centre);
        }
        if (item.type == AlertLayout::Item::Type::fill)
            colour.setAlphaF(float(
                colour.alphaF() * (1 - (1 - AlertActions::pressedFillOpacity) * m_pressProgress)));
    }
    switch (item.type) {
    case AlertLayout::Item::Type::fill: {
        QPainterPath path;
        path.addRoundedRect(item.rect, item.cornerRadius, item.cornerRadius);
        painter.fillPath(path, colour);
        break;
    }
    case AlertLayout::Item::Type::stroke: {
        // Along the inside of the edge.
        const double inset = item.strokeWidth / 2;
        QPainterPath path;
        // A pen straddles its path, so the path moves in by half the stroke width. A stroke of 2
        // on a radius of 12 runs 1 inside the edge with a radius of 11.
        path.addRoundedRect(item.rect.adjusted(inset, inset, -inset, -inset),
                            item.cornerRadius - inset, item.cornerRadius - inset);
        painter.setPen(QPen(colour, item.strokeWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        break;
    }
    case AlertLayout::Item::Type::symbol:
        SystemSymbol::paint(painter, item.symbol, item.rect, colour);
        break;
    case AlertLayout::Item::Type::text:
    case AlertLayout::Item::Type::digits:
        painter.setFont(item.font);
        painter.setPen(colour);
        // Each line carries its own baseline point, so no wrapping or alignment happens here.
        for (const AlertLayout::Line &line : item.lines)
            painter.drawText(line.baseline, line.text);
        break;
    }
    painter.restore();
}

// Paints from back to front: shadow, glow, diagonal gradient, sheen, border.
void OverlayView::paintCard(QPainter &painter, const QRectF &card) const
{
    const AlertViewModel current = model();
    const AlertCardLook look = current.card();
    const double radius = current.metrics().cardCornerRadius;

    // The shadows are kept between frames and rebuilt only for a new card size. Anything else that
    // shapes them, such as colour or radius, has to stay fixed for the view's life or reset
    // m_shadow.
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
    border.addRoundedRect(card.adjusted(inset, inset, -inset, -inset), radius - inset,
                          radius - inset);
    painter.setPen(QPen(toColor(look.border), look.borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(border);
}

// The first target in layout order wins where two overlap; null means the point hits none. The
// pointer belongs to the cached layout.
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
    m_mouseTarget.reset();
    if (event->button() != Qt::LeftButton)
        return;
    if (const AlertLayout::Target *target = targetAt(event->position())) {
        // Set before showPressed(), so that a first animation value of 0 doesn't clear the look
        // that is just starting.
        m_mouseTarget = target->what;
        showPressed(target->what);
    }
}

void OverlayView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_mouseTarget)
        return;
    // Like any button: pressed while the pointer is over it, released when it
    // leaves, pressed again when it comes back.
    const AlertLayout::Target *over = targetAt(event->position());
    showPressed(over && over->what == *m_mouseTarget ? m_mouseTarget : std::nullopt);
}

// Acts only if the pointer is still on the target it went down on, so sliding off before letting
// go cancels the click.
void OverlayView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_mouseTarget)
        return;
    // Emptied first, so that the animation back to 0 may clear the pressed look. The target is
    // then looked up afresh, as the layout may have been rebuilt since the press.
    const Pressable pressed = *std::exchange(m_mouseTarget, std::nullopt);
    showPressed(std::nullopt);
    const AlertLayout::Target *target = targetAt(event->position());
    if (target && target->what == pressed)
        activate(*target);
}

void OverlayView::showPressed(std::optional<Pressable> target)
{
    const std::optional<AlertActions::Button> button =
        target && target->kind == Pressable::Kind::button
        ? std::optional(AlertActions::Button(target->index))
        : std::nullopt;
    // Targets other than the row's buttons, such as the quiz's, reach the actions as no button at
    // all.
    m_actions->setPressed(button);

    // On release the old look stays, because painting needs to know which target is easing back.
    if (target)
        m_pressedLook = target;
    const double goal = target ? 1.0 : 0.0;
    m_pressAnimation->stop();
    if (m_reduceMotion || !m_pressedLook) {
        m_pressProgress = goal;
        if (!target)
            m_pressedLook.reset();
        update();
        return;
    }
    // The same ease-out pace whichever way it goes and wherever it starts.
    const auto full = AlertActions::pressAnimation.count();
    // The duration shrinks with the distance left: a press let go at 0.4 takes 40 % of the full
    // time to return. At least one millisecond remains when the rounding gives 0.
    m_pressAnimation->setDuration(
        std::max(1, int(std::lround(full * std::abs(goal - m_pressProgress)))));
    m_pressAnimation->setStartValue(m_pressProgress);
    m_pressAnimation->setEndValue(goal);
    m_pressAnimation->start();
}

// Looks the target up in the current layout, so a press on something that has since gone is
// ignored.
void OverlayView::press(const AlertLayout::Pressable &what)
{
    if (const AlertLayout::Target *target = layout().target(what)) {
        activate(*target);
    }
}

// The common end of mouse clicks and assistive presses. A sibling's link travels inside the copied
// target.
void OverlayView::activate(const AlertLayout::Target target)
{
    switch (target.what.kind) {
    case Pressable::Kind::button:
        m_actions->press(AlertActions::Button(target.what.index));
        break;
    case Pressable::Kind::siblingJoin:
        // Opens that meeting and nothing else: the alert stays up.
        m_actions->joinSibling(target.siblingJoinURL);
        break;
    case Pressable::Kind::quizSubmit:
        m_actions->submitQuiz();
        break;
    case Pressable::Kind::quizBack:
        m_actions->cancelQuiz();
        break;
    }
}

// The keypad's Enter counts as Return, and its modifier is removed so that it doesn't look like a
// key combination.
bool OverlayView::handleKey(QKeyEvent *event)
{
    int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (key == Qt::Key_Enter)
        key = Qt::Key_Return;
    // A held key acts once: its repeats must not answer a question it just asked.
    if (event->isAutoRepeat()
        && (key == Qt::Key_Return || key == Qt::Key_Escape || key == Qt::Key_S || key == Qt::Key_C))
        return true;
    return m_actions->handleKey(key, modifiers);
}

// The actions get the key first, then the answer field if a question is up, and last the default
// handling.
void OverlayView::keyPressEvent(QKeyEvent *event)
{
    if (handleKey(event)) {
        event->accept();
        return;
    }
    if (m_actions->quiz() && !m_quizField->isHidden()) {
        // A click on the prompt takes the focus from the field; what is typed
        // next is still the answer.
        m_quizField->setFocus(Qt::OtherFocusReason);
        // Moving the focus affects only later keys, so this one is passed on by hand or the first
        // character would be lost.
        QCoreApplication::sendEvent(m_quizField, event);
        return;
    }
    QWidget::keyPressEvent(event);
}

bool OverlayView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_quizField) {
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            // Return submits and Escape goes back; every other key is typing.
            const int code = key->key();
            // Letters skip handleKey() here, so an S or C, held or not, is typed into the answer.
            // A key the actions don't use goes on to the field.
            if ((code == Qt::Key_Return || code == Qt::Key_Enter || code == Qt::Key_Escape)
                && handleKey(key))
                return true;
        } else if (event->type() == QEvent::FocusIn) {
            m_actions->setQuizFieldFocused(true);
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quenrow
