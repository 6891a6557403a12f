#include "platform/tray/ui/QtStatusItem.h"

#include "platform/tray/StatusMenuTitle.h"
#include "platform/tray/ui/TrayIconArtwork.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QSystemTrayIcon>

namespace quenrow {

namespace {

// Calendar titles and error messages reach the menu: "&" would mark a
// mnemonic and hide itself, a line break would add a line.
QString menuText(const QString &text)
{
    return StatusMenuTitle::singleLine(text).replace(u'&', QStringLiteral("&&"));
}

void applyShortcut(QAction &action, const std::optional<QKeyCombination> &shortcut)
{
    action.setShortcut(shortcut ? QKeySequence(*shortcut) : QKeySequence());
}

} // namespace

QtStatusItem::QtStatusItem(QObject *parent)
    : StatusItem(parent)
    , m_menu(std::make_unique<QMenu>())
{
    m_menu->setToolTipsVisible(true);
    connect(m_menu.get(), &QMenu::aboutToShow, this, &StatusItem::menuAboutToShow);
    connect(m_menu.get(), &QMenu::aboutToHide, this, &StatusItem::menuAboutToHide);
    m_trayIcon = new QSystemTrayIcon(this);
    // A switch between light and dark themes repaints the symbol in the new ink.
    qApp->installEventFilter(this);
    m_trayIcon->setContextMenu(m_menu.get());
    applyToolTip();
    m_trayIcon->show();
}

QtStatusItem::~QtStatusItem() = default;

void QtStatusItem::setIcon(const QString &name)
{
    m_iconName = name;
    paintIcon();
}

void QtStatusItem::setTitle(const QString &title)
{
    m_title = title;
    applyToolTip();
}

void QtStatusItem::setToolTip(const QStringList &lines)
{
    m_toolTipLines = lines;
    applyToolTip();
}

void QtStatusItem::setMenu(const StatusMenu &menu)
{
    if (menu.hasSameStructure(m_shown))
        updateRows(*m_menu, m_shown.rows(), menu.rows());
    else
        replaceRows(menu);
    m_shown = menu;
}

void QtStatusItem::showMessage(const QString &title, const QString &body)
{
    m_trayIcon->showMessage(title, body);
}

bool QtStatusItem::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        paintIcon();
    return StatusItem::eventFilter(watched, event);
}

void QtStatusItem::replaceRows(const StatusMenu &menu)
{
    // A row's own trigger may lead here: the old actions go once it has returned.
    const QList<QAction *> old = m_menu->actions();
    for (QAction *action : old) {
        m_menu->removeAction(action);
        if (QMenu *submenu = action->menu<QMenu *>())
            submenu->deleteLater(); // takes its menu action with it
        else
            action->deleteLater();
    }
    addRows(*m_menu, menu.rows());
}

void QtStatusItem::addRows(QMenu &menu, const QList<StatusMenuRow> &rows)
{
    for (const StatusMenuRow &row : rows) {
        QAction *action = nullptr;
        switch (row.kind) {
        case StatusMenuRow::Kind::separator:
            menu.addSeparator();
            continue;
        case StatusMenuRow::Kind::submenu: {
            auto *submenu = new QMenu(menuText(row.text), &menu);
            submenu->setToolTipsVisible(true);
            addRows(*submenu, row.rows);
            action = menu.addMenu(submenu);
            break;
        }
        case StatusMenuRow::Kind::action:
        case StatusMenuRow::Kind::text:
            action = menu.addAction(menuText(row.text));
            connect(action, &QAction::triggered, this,
                    [this, id = row.id] { Q_EMIT triggered(id); });
            break;
        }
        action->setEnabled(row.enabled);
        action->setToolTip(row.toolTip);
        // Shown only: a tray menu has no window whose focus would carry the
        // shortcut, and another application's window must keep its keys.
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setShortcutVisibleInContextMenu(true);
        applyShortcut(*action, row.shortcut);
    }
}

void QtStatusItem::updateRows(QMenu &menu, const QList<StatusMenuRow> &shown,
                              const QList<StatusMenuRow> &rows)
{
    const QList<QAction *> actions = menu.actions();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const StatusMenuRow &before = shown.at(i);
        const StatusMenuRow &row = rows.at(i);
        QAction &action = *actions.at(i);
        if (row.text != before.text)
            action.setText(menuText(row.text));
        if (row.enabled != before.enabled)
            action.setEnabled(row.enabled);
        if (row.toolTip != before.toolTip)
            action.setToolTip(row.toolTip);
        if (row.shortcut != before.shortcut)
            applyShortcut(action, row.shortcut);
        if (row.kind == StatusMenuRow::Kind::submenu)
            updateRows(*action.menu<QMenu *>(), before.rows, row.rows);
    }
}

void QtStatusItem::applyToolTip()
{
    // The tray shows no text beside the icon: the title leads the tooltip.
    m_trayIcon->setToolTip(StatusMenuTitle::toolTip(m_title, m_toolTipLines));
}

void QtStatusItem::paintIcon()
{
    if (m_iconName == menuBarIcon)
        m_trayIcon->setIcon(TrayIconArtwork::icon(TrayIconArtwork::paletteInk()));
    else
        m_trayIcon->setIcon(QIcon());
}

} // namespace quenrow
