/*
 * Owns the panel's top-level window with the answer view in it, and takes it from creation through
 * present() to dismiss(). Frames set by the controller pass through Surface::placeAt(), which
 * notes the position so that moveEvent() can tell them from other moves. Both fades animate the
 * window's opacity through startFade(), and the end of the closing one schedules this object's
 * deletion. The key filter is made with the first router and goes before the window it watches.
 */
#include "assistant/ui/ResponseAssistantPanelWindow.h"

#include "assistant/StateBox.h"
#include "assistant/ui/ResponseAssistantPanelKeyFilter.h"
#include "assistant/ui/ResponseAssistantView.h"
#include "platform/windows/ui/X11WindowHints.h"
#include "preferences/UserPreferences.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWindow>

namespace quenrow {

namespace {

// Makes a single cubic segment from (0, 0) to (1, 1) with the two control points; an easing curve
// has to end at (1, 1).
QEasingCurve bezier(QPointF c1, QPointF c2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}

} // namespace

// The panel's window: holds the answer view, which paints the panel, cuts the
// corners without a compositor and reports the moves it did not ask for itself.
// A press that no control takes moves the panel.
class ResponseAssistantPanelWindow::Surface : public QWidget
{
public:
    explicit Surface(ResponseAssistantPanelWindow &owner)
        : QWidget(nullptr,
                  Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                      | Qt::WindowDoesNotAcceptFocus)
        , m_owner(owner)
        , m_composited(X11WindowHints::compositorRunning())
    {
        setAttribute(Qt::WA_ShowWithoutActivating);
        // Translucency has to be chosen before the native window exists, so the compositor is
        // looked up once, in the constructor.
        if (m_composited)
            setAttribute(Qt::WA_TranslucentBackground);
        setWindowTitle(QStringLiteral("Quenrow Response Assistant"));
    }

    void placeAt(const QRect &frame)
    {
        // Noted before setGeometry(), which can deliver the move event at once; in the other order
        // this move would be reported as the user's.
        m_requested = frame.topLeft();
        setGeometry(frame);
    }

    bool composited() const { return m_composited; }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        if (m_composited)
            return;
        // Without a compositor the corners are cut out instead.
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), CornerRadius, CornerRadius);
        // A mask does not grow with its window, so it is cut again at each resize; otherwise a
        // taller panel would be clipped to its former size.
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }

    void moveEvent(QMoveEvent *event) override
    {
        // After placeAt() at (100, 50), a move event for (100, 50) stays silent and one for (130,
        // 50) is reported.
        if (event->pos() != m_requested)
            Q_EMIT m_owner.movedByUser(event->pos());
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        // The window manager moves the panel; without one that can, it follows by hand.
        if (windowHandle() && windowHandle()->startSystemMove())
            return;
        // The pointer's offset within the panel. A press at (510, 320) on a panel at (500, 300)
        // gives (10, 20); the pointer at (530, 330) then puts the panel at (520, 310). After a
        // system move has started, m_grab stays empty and mouseMoveEvent() does nothing.
        m_grab = event->globalPosition().toPoint() - pos();
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (m_grab)
            move(event->globalPosition().toPoint() - *m_grab);
    }

    void mouseReleaseEvent(QMouseEvent *) override
    {
        m_grab.reset();
        // Sent for any release that arrives here, also after a plain click, so it does not prove
        // that the panel moved.
        Q_EMIT m_owner.dragEnded();
    }

private:
    ResponseAssistantPanelWindow &m_owner;
    const bool m_composited;
    QPoint m_requested;
    std::optional<QPoint> m_grab;
};

ResponseAssistantPanelWindow::ResponseAssistantPanelWindow(std::shared_ptr<StateBox> box,
                                                           ResponseAssistantSteering &steering,
                                                           Actions actions, QSize size,
                                                           Environment environment)
    : m_box(std::move(box))
    , m_actions(std::move(actions))
    , m_widget(new Surface(*this))
{
    m_widget->resize(size);
    // The view keeps a reference, so preferences passed in must outlive the panel.
    UserPreferences &preferences =
        environment.preferences ? *environment.preferences : UserPreferences::shared();
    m_view = new ResponseAssistantView(m_box, steering, m_actions,
                                       {preferences, std::move(environment.steeringShortcut),
                                        std::move(environment.reduceMotion), m_widget->composited(),
                                        std::move(environment.openLink)},
                                       m_widget);
    // Outside a layout: the controller sizes the window, and the view its own
    // content, in whichever order a steering change reaches them.
    m_view->move(0, 0);
}

ResponseAssistantPanelWindow::~ResponseAssistantPanelWindow()
{
    // The filter goes first, so no key is routed into a window being destroyed. The surface has no
    // parent and is deleted here, and the view with it as its child.
    m_keys.reset();
    delete m_widget.data();
}

void ResponseAssistantPanelWindow::setKeyRouter(KeyRouter router)
{
    // Without a filter there is no routing to stop, so an empty router creates none.
    if (!m_keys && !router)
        return;
    if (!m_keys)
        m_keys = std::make_unique<ResponseAssistantPanelKeyFilter>(m_widget.data());
    m_keys->setRouter(std::move(router));
}

ResponseAssistantPanelFactory ResponseAssistantPanelWindow::factory()
{
    return factory(Environment {});
}

ResponseAssistantPanelFactory ResponseAssistantPanelWindow::factory(Environment environment)
{
    // The lambda holds its own copy of the environment and copies it for each panel, so one
    // factory can make several.
    return [environment](std::shared_ptr<StateBox> box, ResponseAssistantSteering &steering,
                         Actions actions, QSize size) -> ResponseAssistantPanel * {
        return new ResponseAssistantPanelWindow(std::move(box), steering, std::move(actions), size,
                                                environment);
    };
}

QWidget *ResponseAssistantPanelWindow::widget() const
{
    return m_widget.data();
}

QPropertyAnimation *ResponseAssistantPanelWindow::fade() const
{
    return m_fade.data();
}

QRect ResponseAssistantPanelWindow::frame() const
{
    return m_widget->geometry();
}

void ResponseAssistantPanelWindow::setFrame(const QRect &frame)
{
    m_widget->placeAt(frame);
}

std::optional<QRect> ResponseAssistantPanelWindow::availableArea() const
{
    const QRect frame = m_widget->geometry();
    // The first screen in Qt's list that the panel touches wins, even if most of the panel lies on
    // another. A panel outside all screens has no area.
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->geometry().intersects(frame))
            return screen->availableGeometry();
    }
    return std::nullopt;
}

void ResponseAssistantPanelWindow::present()
{
    // The hints go on the native window before it is mapped.
    m_widget->winId();
    // winId() has just created the native window, so windowHandle() is not null here.
    X11WindowHints::floatAboveOnAllWorkspaces(m_widget->windowHandle());
    // Set before show(), so that the panel does not flash at full opacity before the fade.
    m_widget->setWindowOpacity(0.0);
    m_widget->show();
    m_widget->raise();
    startFade(1.0, bezier(QPointF(0, 0), QPointF(0.58, 1)));
}

void ResponseAssistantPanelWindow::dismiss()
{
    startFade(0.0, bezier(QPointF(0.25, 0.1), QPointF(0.25, 1)));
    // startFade() has put the new animation in m_fade. Connecting after its start works because
    // FadeDuration is above zero; an animation of no length would finish inside start().
    connect(m_fade, &QPropertyAnimation::finished, this, [this] {
        m_widget->hide();
        deleteLater();
    });
}

void ResponseAssistantPanelWindow::startFade(double to, const QEasingCurve &curve)
{
    // An animation stopped before its end does not emit finished(). A present() during the closing
    // fade therefore cancels the hiding and the deletion.
    if (m_fade)
        m_fade->stop();
    auto *fade = new QPropertyAnimation(m_widget, "windowOpacity", this);
    // Starts from the opacity reached so far: a panel dismissed at 0.4 fades from 0.4 to 0,
    // without a jump to 1.
    fade->setStartValue(m_widget->windowOpacity());
    fade->setEndValue(to);
    fade->setDuration(int(FadeDuration.count()));
    fade->setEasingCurve(curve);
    m_fade = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void ResponseAssistantPanelWindow::setAcceptsFocus(bool accepts)
{
    // On the mapped window: setWindowFlags() would create a new native window.
    if (QWindow *window = m_widget->windowHandle())
        window->setFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
}

quintptr ResponseAssistantPanelWindow::nativeWindow() const
{
    // Asking for winId() without a native window would create one, so this returns 0 until there
    // is one.
    return m_widget->windowHandle() ? quintptr(m_widget->winId()) : 0;
}

} // namespace quenrow
