#include "tray/TrayController.h"

#include "platform/tray/StatusItem.h"

#include <QCoreApplication>

namespace quenrow {

namespace {

const QString checkForUpdatesRow = QStringLiteral("checkForUpdates");
const QString quitRow = QStringLiteral("quit");

} // namespace

TrayController::TrayController(StatusItem &item, QObject *parent)
    : QObject(parent)
    , m_item(item)
{
    m_item.setIcon(StatusItem::menuBarIcon);
    m_item.setMenu(buildMenu());
    connect(&m_item, &StatusItem::triggered, this, &TrayController::handle);
}

TrayController::~TrayController() = default;

StatusMenu TrayController::buildMenu()
{
    StatusMenu menu;
    menu.add(StatusMenuRow::action(checkForUpdatesRow, QStringLiteral("Check for Updates…")));
    menu.addSeparator();
    menu.add(StatusMenuRow::action(quitRow, QStringLiteral("Quit Quenrow"))
                 .withShortcut(Qt::CTRL | Qt::Key_Q));
    return menu;
}

void TrayController::handle(const QString &rowId)
{
    if (rowId == checkForUpdatesRow) {
        if (onCheckForUpdates)
            onCheckForUpdates();
    } else if (rowId == quitRow) {
        QCoreApplication::quit();
    }
}

} // namespace quenrow
