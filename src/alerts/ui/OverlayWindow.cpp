#include "alerts/ui/OverlayWindow.h"

#include "BuildInfo.h"
#include "alerts/ui/OverlayView.h"
#include "platform/windows/AlertMotion.h"
#include "platform/windows/ui/BackdropBlur.h"
#include "platform/windows/ui/X11WindowHints.h"

#include <QPropertyAnimation>
#include <QScreen>
#include <QWindow>

namespace quenrow {

OverlayWindow::OverlayWindow(const ScreenInfo &screen)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_frame(screen.frame)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QString::fromLatin1(BuildInfo::productName));
    // Where screens are separate X screens their frames overlap; the screen
    // object says which one is meant.
    if (auto *target = qobject_cast<QScreen *>(screen.handle.data()))
        setScreen(target);
    setGeometry(m_frame);
}

OverlayWindow::~OverlayWindow() = default;

void OverlayWindow::setContentView(OverlayView *view)
{
    if (m_view) {
        // The view may be delivering the click that closes the alert.
        m_view->hide();
        m_view->deleteLater();
    }
    m_view = view;
    if (!view)
        return;
    view->setParent(this);
    view->setGeometry(rect());
    view->show();
    // The view takes the alert's keys once this window is the key window.
    view->setFocus(Qt::OtherFocusReason);
}

OverlayView *OverlayWindow::contentView() const
{
    return m_view;
}

void OverlayWindow::resizeEvent(QResizeEvent *event)
{
    if (m_view)
        m_view->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void OverlayWindow::orderFront(bool makeKey)
{
    // Glass shows the desktop blurred behind it: taken before the window covers it.
    if (!isVisible() && m_view && m_view->style() == AlertStyle::glass && !m_view->hasBackdrop())
        m_view->setBackdrop(BackdropBlur::blur(BackdropBlur::capture(screen())));
    // The hints go on the native window before it is mapped.
    winId();
    X11WindowHints::keepAboveOnAllWorkspaces(windowHandle());
    show();
    raise();
    setGeometry(m_frame);
    if (makeKey)
        activateWindow();
}

void OverlayWindow::fadeOut(std::chrono::milliseconds duration)
{
    if (m_fade)
        m_fade->stop();
    auto *fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setStartValue(windowOpacity());
    fade->setEndValue(0.0);
    fade->setDuration(int(duration.count()));
    fade->setEasingCurve(AlertMotion::fadeCurve());
    connect(fade, &QPropertyAnimation::finished, this, &OverlayWindow::fadedOut);
    m_fade = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void OverlayWindow::orderOut()
{
    if (m_fade)
        m_fade->stop();
    hide();
    setContentView(nullptr);
    setWindowOpacity(1.0);
}

} // namespace quenrow
