#pragma once

#include "assistant/ResponseAssistantPanel.h"

#include <QEvent>
#include <QObject>
#include <QPointer>

class QKeyEvent;
class QWidget;

namespace quenrow {

// Routes the answer panel's own keys. It watches the application's events and
// takes only key presses whose receiver lies in the panel's window, so keys
// in the settings or any other window of the app are never routed. A key the
// router consumes is accepted at ShortcutOverride and eaten at KeyPress: each
// key is routed once, and no binding of the focused line edit sees it first.
//
// Main thread only.
class ResponseAssistantPanelKeyFilter : public QObject
{
    Q_OBJECT

public:
    explicit ResponseAssistantPanelKeyFilter(QWidget *panel, QObject *parent = nullptr);
    ~ResponseAssistantPanelKeyFilter() override;

    // Starts routing to `router`; an empty one stops routing.
    void setRouter(ResponseAssistantPanel::KeyRouter router);

    // The press as the router sees it; none for a key the panel never handles.
    static ResponseAssistantKeyPress keyPress(const QKeyEvent &event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Decision
    {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        bool consumed = false;
    };

    bool inPanel(QObject *watched) const;
    bool route(const QKeyEvent &event);

    QPointer<QWidget> m_panel;
    ResponseAssistantPanel::KeyRouter m_router;
    // The ShortcutOverride's decision, which its KeyPress follows.
    std::optional<Decision> m_pending;
    // The press being delivered: it reaches the filter again as it propagates
    // up to the parents of a receiver that ignored it.
    const QEvent *m_delivering = nullptr;
    QEvent::Type m_deliveringType = QEvent::None;
    bool m_deliveringConsumed = false;
};

} // namespace quenrow
