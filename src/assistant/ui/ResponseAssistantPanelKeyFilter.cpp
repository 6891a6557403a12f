/*
 * Filters the application's key events, asks the router about a press in the panel and swallows
 * what it takes. Qt sends ShortcutOverride ahead of KeyPress: the first is routed and its decision
 * kept in m_pending, which the matching KeyPress then uses up. The m_delivering fields give the
 * same answer when one event object comes by again on a parent widget.
 */
#include "assistant/ui/ResponseAssistantPanelKeyFilter.h"

#include "assistant/ui/ResponseAssistantSteeringTextField.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace quenrow {

ResponseAssistantPanelKeyFilter::ResponseAssistantPanelKeyFilter(QWidget *panel, QObject *parent)
    : QObject(parent)
    , m_panel(panel)
{ }

ResponseAssistantPanelKeyFilter::~ResponseAssistantPanelKeyFilter()
{
    setRouter({});
}

void ResponseAssistantPanelKeyFilter::setRouter(ResponseAssistantPanel::KeyRouter router)
{
    // Replacing one router by another leaves the filter installed; only a change between some and
    // none touches the application.
    const bool wasRouting = bool(m_router);
    m_router = std::move(router);
    // A decision of the previous router must not be applied to a key under the new one.
    m_pending.reset();
    m_delivering = nullptr;
    if (!qApp || wasRouting == bool(m_router))
        return;
    if (m_router)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

ResponseAssistantKeyPress ResponseAssistantPanelKeyFilter::keyPress(const QKeyEvent &event)
{
    using Key = ResponseAssistantKeyPress::Key;
    using Modifier = ResponseAssistantKeyPress::Modifier;

    ResponseAssistantKeyPress press;
    switch (event.key()) {
    case Qt::Key_Escape:
        press.key = Key::escape;
        break;
    case Qt::Key_Return:
        press.key = Key::returnKey;
        break;
    case Qt::Key_Enter:
        press.key = Key::enter;
        break;
    case Qt::Key_Up:
        press.key = Key::up;
        break;
    case Qt::Key_Down:
        press.key = Key::down;
        break;
    default:
        break;
    }
    // The keypad and group-switch flags say where a key sits, not what the user held.
    const Qt::KeyboardModifiers held = event.modifiers();
    if (held & Qt::ShiftModifier)
        press.modifiers |= Modifier::shift;
    if (held & Qt::ControlModifier)
        press.modifiers |= Modifier::ctrl;
    if (held & Qt::AltModifier)
        press.modifiers |= Modifier::alt;
    if (held & Qt::MetaModifier)
        press.modifiers |= Modifier::meta;
    return press;
}

bool ResponseAssistantPanelKeyFilter::inPanel(QObject *watched) const
{
    const auto *widget = qobject_cast<QWidget *>(watched);
    // Qt also delivers keys to the native window object, which is no QWidget and fails this cast.
    // m_panel turns null when the panel is destroyed, and nothing is routed then.
    return m_panel && widget && widget->window() == m_panel;
}

bool ResponseAssistantPanelKeyFilter::route(const QKeyEvent &event)
{
    ResponseAssistantKeyPress press = keyPress(event);
    // The panel's focus widget decides, not the receiver; inPanel() has already ruled out a null
    // m_panel.
    const auto *field = qobject_cast<ResponseAssistantSteeringTextField *>(m_panel->focusWidget());
    press.inSteeringField = field != nullptr;
    press.composing = field && field->isComposing();
    // A copy: routing may hide the panel, which ends the routing.
    const auto router = m_router;
    return router && router(press);
}

bool ResponseAssistantPanelKeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyRelease:
        m_delivering = nullptr;
        return false;
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
        break;
    default:
        return false;
    }
    if (!inPanel(watched))
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // The pointer is only compared, not followed. The type is checked too, because an override and
    // its press may have the same address.
    if (event == m_delivering && event->type() == m_deliveringType)
        return m_deliveringConsumed;

    bool consumed = false;
    if (event->type() == QEvent::ShortcutOverride) {
        consumed = route(*key);
        m_pending = Decision {key->key(), key->modifiers(), consumed};
        // Accepting the override keeps Qt from running a shortcut and makes it send the key as a
        // KeyPress instead.
        if (consumed)
            event->accept();
    } else if (m_pending && m_pending->key == key->key()
               && m_pending->modifiers == key->modifiers()) {
        // If Ctrl+Return was consumed as an override, the KeyPress with the same key and modifiers
        // is eaten here without asking the router again.
        consumed = m_pending->consumed;
        m_pending.reset();
    } else {
        // No override came first, or it was for another key: the old decision is dropped and this
        // press is routed itself.
        m_pending.reset();
        consumed = route(*key);
    }
    m_delivering = event;
    m_deliveringType = event->type();
    m_deliveringConsumed = consumed;
    return consumed;
}

} // namespace quenrow
