/*
 * Exposes the painted alert to assistive technology as a pane with one child per accessible entry
 * of the view's layout, plus the real answer field at the end while it is visible. Children are
 * created on demand, registered with Qt and identified by index alone; each query reads the layout
 * of the moment, so they need no updating when the texts change. Presses go back through
 * OverlayView::press(), the same path as a click's action.
 */
#include "alerts/ui/OverlayViewAccessible.h"

#include "alerts/ui/OverlayView.h"

#include <QLineEdit>
#include <QWidget>

namespace quenrow {

namespace {

// One painted element; it looks itself up in the view's current layout, so it
// stays right as the countdown changes.
class ElementAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    ElementAccessible(OverlayView *view, int index)
        : m_view(view)
        , m_index(index)
    { }

    // An element whose index lies past the end of a shorter layout turns invalid but stays
    // registered, and is valid again when the layout grows.
    bool isValid() const override { return entry() != nullptr; }
    // Painted elements have no QObject, so they can't be found by object and their interfaces need
    // explicit deletion.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override
    {
        return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override
    {
        const AlertLayout::Accessible *element = entry();
        return element && kind == QAccessible::Name ? element->name : QString();
    }
    void setText(QAccessible::Text, const QString &) override { }

    // Layout rectangles are relative to the view, while accessibility clients expect screen
    // coordinates.
    QRect rect() const override
    {
        const AlertLayout::Accessible *element = entry();
        if (!element)
            return {};
        const QRect local = element->rect.toAlignedRect();
        return QRect(m_view->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::Role role() const override
    {
        const AlertLayout::Accessible *element = entry();
        return element ? element->role : QAccessible::NoRole;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: with two base classes the action part may lie at another address,
        // which a plain void pointer to this would miss.
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    QStringList actionNames() const override
    {
        const AlertLayout::Accessible *element = entry();
        return element && element->pressable ? QStringList {pressAction()} : QStringList();
    }

    void doAction(const QString &action) override
    {
        const AlertLayout::Accessible *element = entry();
        if (action != pressAction() || !element || !element->pressable)
            return;
        // Copied first, because pressing may rebuild the layout that holds the element.
        const AlertLayout::Pressable what = *element->pressable;
        m_view->press(what);
    }

    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = !m_view || !m_view->isVisible();
        state.focusable = role() == QAccessible::Button;
        state.readOnly = role() == QAccessible::StaticText;
        return state;
    }

private:
    // Null once the view is destroyed or when the index is out of range: with five entries, index
    // 5 gives null. The pointer lasts only until the layout is rebuilt, so it is fetched anew for
    // each query.
    const AlertLayout::Accessible *entry() const
    {
        if (!m_view)
            return nullptr;
        const auto &all = m_view->layout().accessibles();
        return m_index < all.size() ? &all[m_index] : nullptr;
    }

    QPointer<OverlayView> m_view;
    int m_index;
};

// Qt offers class names to each factory in turn; null lets it go on to the next. The compared name
// includes the namespace.
QAccessibleInterface *overlayViewFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String(OverlayView::staticMetaObject.className()) && object
        && object->isWidgetType())
        return new OverlayViewAccessible(static_cast<OverlayView *>(object));
    return nullptr;
}

} // namespace

OverlayViewAccessible::OverlayViewAccessible(OverlayView *view)
    : QAccessibleWidget(view, QAccessible::Pane)
{ }

// The registered children are held in Qt's cache and have no QObject whose end would remove them,
// so they are deleted here.
OverlayViewAccessible::~OverlayViewAccessible()
{
    for (const QAccessible::Id id : std::as_const(m_children))
        QAccessible::deleteAccessibleInterface(id);
}

void OverlayViewAccessible::install()
{
    // A static local is initialised once, so each view's constructor may call this without
    // registering the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(overlayViewFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void OverlayViewAccessible::contentChanged(OverlayView *view)
{
    // Skips the work when no assistive technology is listening, as this runs at least once a
    // second.
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent event(view, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

OverlayView *OverlayViewAccessible::view() const
{
    return static_cast<OverlayView *>(widget());
}

int OverlayViewAccessible::painted() const
{
    return int(view()->layout().accessibles().size());
}

// With six painted elements and a visible field there are seven children, the field at index 6.
int OverlayViewAccessible::childCount() const
{
    // The quiz's answer field, a real widget, comes after the painted elements.
    return painted() + (view()->quizField()->isVisible() ? 1 : 0);
}

QAccessibleInterface *OverlayViewAccessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    // Past the range check, this index can occur only while the field is visible.
    if (index == painted())
        return QAccessible::queryAccessibleInterface(view()->quizField());
    // Fills the list in order up to the index, so asking for child 3 first creates 0 to 3.
    // Elements are kept and reused, which gives clients the same interface for an index across
    // refreshes.
    while (m_children.size() <= index) {
        auto *element = new ElementAccessible(view(), int(m_children.size()));
        m_children << QAccessible::registerAccessibleInterface(element);
    }
    return QAccessible::accessibleInterface(m_children[index]);
}

int OverlayViewAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    if (child && child->object() == view()->quizField())
        return view()->quizField()->isVisible() ? painted() : -1;
    // Bounded by painted() as well, so elements left over from a longer layout are reported as not
    // found.
    for (int i = 0; i < m_children.size() && i < painted(); ++i) {
        if (QAccessible::accessibleInterface(m_children[i]) == child)
            return i;
    }
    return -1;
}

// Takes screen coordinates; the first match wins, so a painted element comes before the field
// where they overlap.
QAccessibleInterface *OverlayViewAccessible::childAt(int x, int y) const
{
    for (int i = 0; i < childCount(); ++i) {
        QAccessibleInterface *element = child(i);
        if (element && element->rect().contains(x, y))
            return element;
    }
    return nullptr;
}

} // namespace quenrow
