#pragma once

#include <QAccessibleWidget>
#include <QList>
#include <QPointer>

namespace quenrow {

class OverlayView;

// What assistive technology sees of a painted alert view: one child per text
// and button, named as the view model names them (the countdown by its spoken
// form, the buttons by their labels).
class OverlayViewAccessible : public QAccessibleWidget
{
public:
    explicit OverlayViewAccessible(OverlayView *view);
    ~OverlayViewAccessible() override;

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;

    // Registers the factory once, before the first view is created.
    static void install();
    // Tells assistive technology that the texts changed (every second).
    static void contentChanged(OverlayView *view);

private:
    OverlayView *view() const;
    // How many elements the view paints itself.
    int painted() const;

    mutable QList<QAccessible::Id> m_children;
};

} // namespace quenrow
