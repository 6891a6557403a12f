#pragma once

#include "platform/tray/StatusItem.h"

#include <QList>
#include <QPair>

namespace quenrow::test {

// A status item that keeps every call, for code that drives the tray.
class RecordingStatusItem : public StatusItem
{
    Q_OBJECT

public:
    using StatusItem::StatusItem;

    void setIcon(const QString &name) override { icons.append(name); }
    void setTitle(const QString &title) override { titles.append(title); }
    void setToolTip(const QStringList &lines) override { toolTips.append(lines); }
    void setMenu(const StatusMenu &menu) override { menus.append(menu); }
    void showMessage(const QString &title, const QString &body) override
    {
        messages.append({title, body});
    }

    // What the tray shows now.
    StatusMenu menu() const { return menus.isEmpty() ? StatusMenu() : menus.last(); }
    QString title() const { return titles.isEmpty() ? QString() : titles.last(); }

    // The user chooses a row; false when the menu shown has no enabled row of that id.
    bool choose(const QString &rowId)
    {
        const StatusMenuRow *row = menu().find(rowId);
        if (!row || !row->enabled)
            return false;
        Q_EMIT triggered(rowId);
        return true;
    }

    QStringList icons;
    QStringList titles;
    QList<QStringList> toolTips;
    QList<StatusMenu> menus;
    QList<QPair<QString, QString>> messages;
};

} // namespace quenrow::test
