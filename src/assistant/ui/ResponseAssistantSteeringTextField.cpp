#include "assistant/ui/ResponseAssistantSteeringTextField.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include <limits>

namespace quenrow {

ResponseAssistantSteeringTextField::ResponseAssistantSteeringTextField(QWidget *parent)
    : QLineEdit(parent)
{
    setFrame(false);
    setPlaceholderText(placeholder());
    setToolTip(toolTipText());
    setAccessibleName(accessibleNameText());
    setMaxLength(std::numeric_limits<int>::max());
    armInitialFocus();
}

QString ResponseAssistantSteeringTextField::placeholder()
{
    return QStringLiteral("Add a direction or paste reference text…");
}

QString ResponseAssistantSteeringTextField::toolTipText()
{
    return QStringLiteral("Paste up to 16 KiB of text; 32 KiB total per meeting. Ctrl+Return "
                          "adds it for the next generation.");
}

QString ResponseAssistantSteeringTextField::accessibleNameText()
{
    return QStringLiteral("Direction for the next generation");
}

bool ResponseAssistantSteeringTextField::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange)
        armInitialFocus();
    // The line edit commits what was composed when it loses the focus.
    if (event->type() == QEvent::FocusOut)
        m_composing = false;
    return QLineEdit::event(event);
}

void ResponseAssistantSteeringTextField::armInitialFocus()
{
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    QWidget *top = window();
    // A field without a parent is its own window only once shown alone.
    m_watchedWindow = top;
    m_needsInitialFocus = true;
    top->installEventFilter(this);
    scheduleInitialFocus();
}

bool ResponseAssistantSteeringTextField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::WindowActivate)
        scheduleInitialFocus();
    return QLineEdit::eventFilter(watched, event);
}

void ResponseAssistantSteeringTextField::scheduleInitialFocus()
{
    // On the next turn: the window manager's activation settles first.
    QTimer::singleShot(0, this, [this] {
        if (!m_needsInitialFocus || !window()->isActiveWindow())
            return;
        setFocus(Qt::ActiveWindowFocusReason);
        if (!hasFocus())
            return; // again at the next activation
        m_needsInitialFocus = false;
    });
}

void ResponseAssistantSteeringTextField::inputMethodEvent(QInputMethodEvent *event)
{
    m_composing = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
}

void ResponseAssistantSteeringTextField::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers held = event->modifiers() & ~Qt::KeypadModifier;
    // Super combinations belong to the desktop: they neither edit nor type. And
    // while an input method composes, the shortcuts would act on half a word.
    if ((held & Qt::MetaModifier) || (m_composing && (held & Qt::ControlModifier))) {
        event->ignore();
        return;
    }
    // Linux users also redo with Ctrl+Y.
    if (event->key() == Qt::Key_Y && held == Qt::ControlModifier && !isReadOnly()) {
        redo();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

} // namespace quenrow
