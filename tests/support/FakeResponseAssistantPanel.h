#pragma once

#include "assistant/ResponseAssistantPanel.h"
#include "assistant/StateBox.h"
#include "platform/windows/FocusHandoff.h"

#include <QList>
#include <QStringList>

namespace quenrow::test {

// A panel that only records what the controller asks of it. It lives until
// the test deletes it, also after its fade-out was asked for.
class FakeResponseAssistantPanel : public ResponseAssistantPanel
{
public:
    FakeResponseAssistantPanel(std::shared_ptr<StateBox> box, Actions actions, QSize size,
                               quintptr id)
        : box(std::move(box))
        , actions(std::move(actions))
        , m_frame(QPoint(), size)
        , m_id(id)
    { }

    QRect frame() const override { return m_frame; }
    void setFrame(const QRect &frame) override
    {
        m_frame = frame;
        frames.append(frame);
    }
    std::optional<QRect> availableArea() const override { return area; }
    void present() override { presented = true; }
    void dismiss() override { dismissed = true; }
    void setAcceptsFocus(bool accepts) override { acceptsFocus = accepts; }
    quintptr nativeWindow() const override { return m_id; }

    // As the window manager reports a drag.
    void drag(QPoint topLeft)
    {
        m_frame.moveTopLeft(topLeft);
        Q_EMIT movedByUser(topLeft);
    }

    std::shared_ptr<StateBox> box;
    Actions actions;
    QList<QRect> frames;
    std::optional<QRect> area;
    bool presented = false;
    bool dismissed = false;
    bool acceptsFocus = false;

private:
    QRect m_frame;
    quintptr m_id;
};

// Records the focus hand-offs in order: "take 1", "return 1".
class FakeFocusHandoff : public FocusHandoff
{
public:
    void takeFocus(quintptr window) override { calls << QStringLiteral("take %1").arg(window); }
    void returnFocus(quintptr window) override { calls << QStringLiteral("return %1").arg(window); }

    QStringList calls;
};

} // namespace quenrow::test
