#include "platform/screens/ui/QtScreenList.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace quenrow {

QtScreenList::QtScreenList(QObject *parent)
    : ScreenList(parent)
{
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
    if (primary)
        result.append({primary->name(), primary->geometry(), primary});
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen != primary)
            result.append({screen->name(), screen->geometry(), screen});
    }
    return result;
}

QPoint QtScreenList::pointerPosition() const
{
    return QCursor::pos();
}

} // namespace quenrow
