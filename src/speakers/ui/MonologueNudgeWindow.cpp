/*
 * Tracks at most one nudge panel, from fade-in to the start of its fade-out. show() builds the
 * panel around a MonologueNudgeView, places it, sets its window hints, maps it and starts the
 * optional timer. The button and the timer share one lambda, which calls hide() and then the
 * caller's callback; a direct hide() skips the callback. m_panel tells whether a panel is up. It
 * is a weak pointer, because the panel deletes itself when it closes at the end of the fade.
 */
#include "speakers/ui/MonologueNudgeWindow.h"

#include "base/Logging.h"
#include "platform/windows/AlertMotion.h"
#include "platform/windows/ui/X11WindowHints.h"
#include "speakers/ui/MonologueNudgeView.h"

#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

QUENROW_LOGGING_CATEGORY(lcMonologueNudgeWindow, "MonologueNudgeWindow")

namespace quenrow {

// The clock is read through m_services, which is declared before m_runStartedAt and so is already
// built. Until the first show(), the run start is the time of construction.
MonologueNudgeWindow::MonologueNudgeWindow(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_runStartedAt(m_services.clock.now())
{ }

// The panel has no parent, so nothing else deletes it here. It goes at once, without a fade; with
// no panel the delete does nothing.
MonologueNudgeWindow::~MonologueNudgeWindow()
{
    m_autoDismissTimer.reset();
    delete m_panel.data();
}

void MonologueNudgeWindow::show(const QDateTime &runStartedAt, int autoDismissAfter,
                                std::function<void()> onDismiss)
{
    qCInfo(lcMonologueNudgeWindow).noquote()
        << QStringLiteral("MonologueNudgeWindow.show entered (autoDismissAfter=%1s, "
                          "panelExists=%2)")
               .arg(autoDismissAfter)
               .arg(m_panel ? QStringLiteral("true") : QStringLiteral("false"));
    m_runStartedAt = runStartedAt;
    if (m_panel)
        return;

    // The lambda is copied into the view and the timer, so it holds this object weakly. hide()
    // comes before the callback: when the callback runs, panel() is already empty, and a show()
    // from there builds a new panel.
    const QPointer<MonologueNudgeWindow> self(this);
    const auto dismiss = [self, onDismiss] {
        if (self)
            self->hide();
        if (onDismiss)
            onDismiss();
    };

    auto *panel = new QWidget(nullptr,
                              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                  | Qt::WindowDoesNotAcceptFocus);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    // This covers the moment of showing, while WindowDoesNotAcceptFocus above also covers later
    // clicks.
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowTitle(QStringLiteral("Quenrow"));
    panel->setFixedSize(MonologueNudgeView::Width, MonologueNudgeView::Height);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    // With no function set, motion is allowed. The answer governs the breathing border; the window
    // fades run either way.
    const bool reduceMotion = m_services.reduceMotion && m_services.reduceMotion();
    auto *view =
        new MonologueNudgeView(m_services.clock, runStartedAt, reduceMotion, dismiss, panel);
    layout->addWidget(view);
    // Set before the window is shown, or the panel would flash at full opacity before the fade
    // begins.
    panel->setWindowOpacity(0.0);
    // Centring reads the panel's width, so the fixed size has to be set before this call.
    const QString screenName = place(panel);

    // The hints go on the native window before it is mapped.
    panel->winId();
    // The winId() call above is made for its side effect: it creates the native window, without
    // which windowHandle() is null.
    X11WindowHints::floatAboveOnAllWorkspaces(panel->windowHandle());
    panel->show();
    panel->raise();
    m_panel = panel;
    m_view = view;

    const QRect frame = panel->geometry();
    qCInfo(lcMonologueNudgeWindow).noquote()
        << QString::asprintf("MonologueNudgeWindow panel created + ordered front: "
                             "origin=(%f, %f) size=(%f, %f) screen=%s",
                             double(frame.x()), double(frame.y()), double(frame.width()),
                             double(frame.height()), qPrintable(screenName));

    auto *fadeIn = new QPropertyAnimation(panel, "windowOpacity", panel);
    fadeIn->setStartValue(0.0);
    fadeIn->setEndValue(1.0);
    fadeIn->setDuration(int(FadeDuration.count()));
    fadeIn->setEasingCurve(AlertMotion::fadeCurve());
    fadeIn->start(QAbstractAnimation::DeleteWhenStopped);

    if (autoDismissAfter < 1)
        return;
    // The delay starts now, so it includes the fade-in: 10 seconds leave about 9.8 at full
    // opacity.
    m_autoDismissTimer =
        m_services.clock.singleShot(std::chrono::seconds(autoDismissAfter), dismiss);
}

void MonologueNudgeWindow::hide()
{
    // Dropped before the panel check, so a pending auto-dismiss goes even when the panel has
    // already closed some other way.
    m_autoDismissTimer.reset();
    if (!m_panel)
        return;
    QWidget *panel = m_panel;
    // Cleared at once: a show during the fade builds a new panel beside the fading one.
    m_panel = nullptr;
    m_view = nullptr;
    auto *fadeOut = new QPropertyAnimation(panel, "windowOpacity", panel);
    // A hide() in the middle of the fade-in starts from the opacity reached so far instead of
    // jumping to full.
    fadeOut->setStartValue(panel->windowOpacity());
    fadeOut->setEndValue(0.0);
    fadeOut->setDuration(int(FadeDuration.count()));
    // Closing also deletes the panel, through WA_DeleteOnClose. Without this step an invisible
    // window would stay on top of the others.
    connect(fadeOut, &QPropertyAnimation::finished, panel, &QWidget::close);
    fadeOut->start(QAbstractAnimation::DeleteWhenStopped);
}

QString MonologueNudgeWindow::place(QWidget *panel)
{
    // The screen under the pointer stands in for the key window's screen, which a tray
    // application rarely has; else the primary screen.
    const QList<ScreenInfo> screens = m_services.screens.screens();
    // With no screen known, the panel is not moved and the caller logs "?".
    if (screens.isEmpty())
        return QStringLiteral("?");
    const QPoint pointer = m_services.screens.pointerPosition();
    auto chosen = std::find_if(screens.begin(), screens.end(),
                               [&](const ScreenInfo &s) { return s.frame.contains(pointer); });
    if (chosen == screens.end())
        chosen = screens.begin();
    // The screen is chosen by its full frame, so a pointer over a desktop bar still counts. The
    // position then uses the area left free by such bars, or the full frame when the handle holds
    // no live QScreen.
    QRect available = chosen->frame;
    if (auto *screen = qobject_cast<QScreen *>(chosen->handle.data())) {
        panel->setScreen(screen);
        available = screen->availableGeometry();
    }
    // On an available area 1920 wide that starts at (0, 30), x is (1920 - 280) / 2 = 820 and y is
    // 30 + 312 = 342.
    const int x = available.x() + (available.width() - panel->width()) / 2;
    panel->move(x, available.y() + TopOffset);
    return chosen->name;
}

} // namespace quenrow
