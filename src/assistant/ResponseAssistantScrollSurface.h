#pragma once

#include <QObject>

namespace quenrow {

// The scroll view that shows the answer, as the scroll controller sees it: a
// top-down view whose offset counts down from the top of the document. The
// answer view implements it over its scroll area. Main thread only.
class ResponseAssistantScrollSurface : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // What the scroll bar shows, in whole pixels.
    virtual double offset() const = 0;
    virtual double visibleHeight() const = 0;
    virtual double documentHeight() const = 0;
    // Moves to `y`, which the caller has clamped; the bar rounds it to a pixel.
    virtual void scrollTo(double y) = 0;
    virtual bool isWindowVisible() const = 0;
    // Frames per second of the screen the view is on; 0 or less when unknown.
    virtual double refreshRate() const = 0;
};

} // namespace quenrow
