#pragma once

#include "platform/screens/ScreenList.h"

namespace quenrow::test {

// Screens and a pointer that a test sets by hand.
class FakeScreenList : public ScreenList
{
public:
    explicit FakeScreenList(QList<ScreenInfo> screens = {}, QPoint pointer = {})
        : m_screens(std::move(screens))
        , m_pointer(pointer)
    { }

    QList<ScreenInfo> screens() const override { return m_screens; }
    QPoint pointerPosition() const override { return m_pointer; }
    QString focusedWindowScreen() const override { return m_focused; }

    void setScreens(QList<ScreenInfo> screens)
    {
        m_screens = std::move(screens);
        Q_EMIT screenParametersChanged();
    }
    void setPointer(QPoint pointer) { m_pointer = pointer; }
    void setFocusedWindowScreen(const QString &name) { m_focused = name; }

    // A laptop panel with a 25-pixel top bar and an external display to its right.
    static QList<ScreenInfo> twoScreens()
    {
        return {{QStringLiteral("eDP-1"), QRect(0, 0, 1440, 900), {}, QRect(0, 25, 1440, 875)},
                {QStringLiteral("HDMI-1"),
                 QRect(1440, -100, 1920, 1080),
                 {},
                 QRect(1440, -100, 1920, 1080)}};
    }

private:
    QList<ScreenInfo> m_screens;
    QPoint m_pointer;
    QString m_focused;
};

} // namespace quenrow::test
