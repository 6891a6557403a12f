/*
 * Answers screen and pointer queries from QGuiApplication and QCursor at call time, so there is no
 * stored list to go stale. The constructor folds Qt's display signals into one
 * screenParametersChanged(). That signal carries no data: a listener has to call screens() again
 * to see the new state.
 */
#include "platform/screens/ui/QtScreenList.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace quenrow {

QtScreenList::QtScreenList(QObject *parent)
    : ScreenList(parent)
{
    // Screens already present raise no screenAdded, so they are watched here; later ones are
    // picked up by the handler below.
    for (QScreen *screen : QGuiApplication::screens())
        watch(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen *screen) {
        watch(screen);
        Q_EMIT screenParametersChanged();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &ScreenList::screenParametersChanged);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this,
            &ScreenList::screenParametersChanged);
}

void QtScreenList::watch(QScreen *screen)
{
    connect(screen, &QScreen::geometryChanged, this, &ScreenList::screenParametersChanged);
}

QList<ScreenInfo> QtScreenList::screens() const
{
    QList<ScreenInfo> result;
    QScreen *primary = QGuiApplication::primaryScreen();
    // Without a primary screen the loop below adds every screen, because none equals null.
    if (primary)
        result.append(
            {primary->name(), primary->geometry(), primary, primary->availableGeometry()});
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen != primary)
            result.append(
                {screen->name(), screen->geometry(), screen, screen->availableGeometry()});
    }
    return result;
}

QPoint QtScreenList::pointerPosition() const
{
    return QCursor::pos();
}

QString QtScreenList::focusedWindowScreen() const
{
    const QWindow *window = QGuiApplication::focusWindow();
    return window && window->screen() ? window->screen()->name() : QString();
}

} // namespace quenrow
