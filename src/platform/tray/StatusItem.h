#pragma once

#include "platform/tray/StatusMenu.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace quenrow {

// Quenrow's item in the desktop's tray: an icon, a title, a tooltip and a menu.
// A new menu with the structure of the one shown updates it in place, so a menu
// the user holds open stays open. Main thread only.
class StatusItem : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The symbol Quenrow draws in the tray.
    static inline const QString menuBarIcon = QStringLiteral("MenuBarIcon");

    // A name the item knows (menuBarIcon); an unknown name leaves the item without one.
    virtual void setIcon(const QString &name) = 0;
    // The text beside the icon, as StatusMenuTitle::text gives it.
    virtual void setTitle(const QString &title) = 0;
    // Lines under the title's in the tooltip (where a menu cannot show its rows' tooltips).
    virtual void setToolTip(const QStringList &lines) = 0;
    virtual void setMenu(const StatusMenu &menu) = 0;
    virtual void showMessage(const QString &title, const QString &body) = 0;

Q_SIGNALS:
    // The user chose the row with this id.
    void triggered(const QString &rowId);
    void menuAboutToShow();
    void menuAboutToHide();
};

} // namespace quenrow
