/*
 * Puts the application in the system tray with a small menu for update checks and quitting. The
 * constructor fills the menu before attaching it to the icon and showing it.
 */
#include "menubar/ui/StatusBarController.h"

#include "menubar/ui/TrayIconArtwork.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace quenrow {

StatusBarController::StatusBarController(QObject *parent)
    : QObject(parent)
    , m_menu(std::make_unique<QMenu>())
{
    buildMenu();
    m_trayIcon = new QSystemTrayIcon(TrayIconArtwork::icon(), this);
    m_trayIcon->setToolTip(QStringLiteral("Quenrow"));
    // setContextMenu does not take ownership, so m_menu must stay alive while the icon uses it.
    m_trayIcon->setContextMenu(m_menu.get());
    m_trayIcon->show();
}

StatusBarController::~StatusBarController() = default;

void StatusBarController::buildMenu()
{
    QAction *updates = m_menu->addAction(QStringLiteral("Check for Updates…"));
    updates->setObjectName(QStringLiteral("checkForUpdatesAction"));
    // The callback is read at click time, so it may be set after construction; while unset, the
    // entry does nothing.
    connect(updates, &QAction::triggered, this, [this] {
        if (onCheckForUpdates)
            onCheckForUpdates();
    });
    m_menu->addSeparator();

    QAction *quit = m_menu->addAction(QStringLiteral("Quit Quenrow"));
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutVisibleInContextMenu(true);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
}

} // namespace quenrow
