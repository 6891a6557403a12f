#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>

namespace quenrow {

// One display as the screen list reports it.
struct ScreenInfo
{
    QString name;
    // The full frame in global coordinates, panels and docks included.
    QRect frame;
    // The platform's own screen object (a QScreen) when there is one; windows use
    // it to open on the right X screen, where frames alone can overlap.
    QPointer<QObject> handle;
    // The frame without the desktop's panels and docks.
    QRect available;
};

// The displays and the pointer: stands in for the platform's screen list so that
// the overlay can be driven by fake screens in tests.
class ScreenList : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The screen that holds the desktop's panels (the primary one) comes first.
    virtual QList<ScreenInfo> screens() const = 0;
    // The pointer's location in global coordinates.
    virtual QPoint pointerPosition() const = 0;
    // The name of the screen that holds the application's focused window; empty
    // while none of its windows has the focus.
    virtual QString focusedWindowScreen() const { return {}; }

Q_SIGNALS:
    // A display was connected or disconnected, or one changed its resolution or
    // place.
    void screenParametersChanged();
};

} // namespace quenrow
