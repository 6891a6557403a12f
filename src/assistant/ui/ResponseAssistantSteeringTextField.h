#pragma once

#include <QLineEdit>
#include <QPointer>

namespace quenrow {

// The one-line steering field. Its editing keys are the line edit's own, with
// Ctrl+Y also redoing; its length is not capped, so a long paste reaches the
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

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void armInitialFocus();
    void scheduleInitialFocus();

    bool m_needsInitialFocus = false;
    QPointer<QWidget> m_watchedWindow;
};

} // namespace quenrow
