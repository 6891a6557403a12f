#pragma once

#include <QLineEdit>
#include <QPointer>

namespace quenrow {

// The one-line steering field. Its editing keys are the line edit's own, with
// Ctrl+Y also redoing; it handles none while an input method composes and none
// with Super held. Its length is not capped, so a long paste reaches the
// thread's own clear refusal instead of being cut without a word. It takes the
// focus once its window becomes active, once for each window it moves into.
class ResponseAssistantSteeringTextField : public QLineEdit
{
    Q_OBJECT

public:
    explicit ResponseAssistantSteeringTextField(QWidget *parent = nullptr);

    static QString placeholder();
    static QString toolTipText();
    static QString accessibleNameText();

    bool needsInitialFocus() const { return m_needsInitialFocus; }
    // An input method shows text it has not committed yet.
    bool isComposing() const { return m_composing; }

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void armInitialFocus();
    void scheduleInitialFocus();

    bool m_needsInitialFocus = false;
    bool m_composing = false;
    QPointer<QWidget> m_watchedWindow;
};

} // namespace quenrow
