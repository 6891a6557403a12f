/*
 * Declares a tray icon that follows the palette by watching the application's events and leaves
 * update checks to a callback.
 */
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace quenrow {

// Quenrow's presence in the tray: the icon and its menu.
class TrayController : public QObject
{
    Q_OBJECT

public:
    explicit TrayController(QObject *parent = nullptr);
    ~TrayController() override;

    QMenu *menu() const { return m_menu.get(); }

    std::function<void()> onCheckForUpdates;
    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMenu();

    // Held here because QSystemTrayIcon does not take ownership of its context menu.
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_trayIcon = nullptr;
};

} // namespace quenrow
