#pragma once

#include <QHash>
#include <QMetaObject>
#include <QObject>

#include <functional>

class QMenu;

namespace quenrow {

class ResponseAssistantScrollController;
class SleepMonitor;

// Stops keyboard scrolling of the answer while one of our menus is open, and
// when the machine goes to sleep or the user switches away. It tells the
// scroll controller of the panel on screen, if there is one.
class ScrollInterruptionObserver : public QObject
{
    Q_OBJECT

public:
    using ControllerLookup = std::function<ResponseAssistantScrollController *()>;

    // Watches every menu that pops up locally, through an application event filter.
    explicit ScrollInterruptionObserver(ControllerLookup controller, QObject *parent = nullptr);
    ~ScrollInterruptionObserver() override;

    // A menu the desktop may show for us, as the tray's exported menu, which
    // only reports its opening and closing, through these two signals of `menu`.
    template<typename Menu>
    void followMenu(Menu *menu, void (Menu::*opened)(), void (Menu::*closed)())
    {
        connect(menu, opened, this, [this, menu] { menuChanged(menu, true); });
        connect(menu, closed, this, [this, menu] { menuChanged(menu, false); });
    }
    void followMenu(QMenu *menu);
    void followSleep(SleepMonitor &monitor);

public Q_SLOTS:
    void sessionInterrupted();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void menuChanged(QObject *menu, bool opened);

    ControllerLookup m_controller;
    // The open menus, each with its connection to its destruction: a menu
    // destroyed while open never reports its end otherwise.
    QHash<quintptr, QMetaObject::Connection> m_openMenus;
};

} // namespace quenrow
