/*
 * Puts an icon with a two-row menu into the system tray. The constructor creates the menu and the
 * icon before it starts filtering the application's events, since the filter repaints the icon.
 * Update checks go out through a callback, while Quit goes straight to the application.
 */
#include "tray/ui/TrayController.h"

#include "tray/ui/TrayIconArtwork.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QSystemTrayIcon>

namespace quenrow {

TrayController::TrayController(QObject *parent)
    : QObject(parent)
    , m_menu(std::make_unique<QMenu>())
{
    buildMenu();
    m_trayIcon = new QSystemTrayIcon(TrayIconArtwork::icon(TrayIconArtwork::paletteInk()), this);
    // A switch between light and dark themes repaints the symbol in the new ink.
    qApp->installEventFilter(this);
    m_trayIcon->setToolTip(QStringLiteral("Quenrow"));
    m_trayIcon->setContextMenu(m_menu.get());
    m_trayIcon->show();
}

// Defined here, where QMenu is complete, as the unique_ptr needs that to delete it.
TrayController::~TrayController() = default;

bool TrayController::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application sees other objects' events too, so the target is checked as
    // well.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        m_trayIcon->setIcon(TrayIconArtwork::icon(TrayIconArtwork::paletteInk()));
    return QObject::eventFilter(watched, event);
}

void TrayController::buildMenu()
{
    QAction *updates = m_menu->addAction(QStringLiteral("Check for Updates…"));
    updates->setObjectName(QStringLiteral("checkForUpdatesAction"));
    // The callback is read at each click, so it may be set after construction.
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
