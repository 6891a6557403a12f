#pragma once

#include "platform/tray/StatusItem.h"

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace quenrow {

// The status item over QSystemTrayIcon. It keeps one QMenu for its life: a
// menu of the same structure as the shown one changes only what differs, on
// the same actions, so the once-a-second refresh never closes an open menu.
class QtStatusItem : public StatusItem
{
    Q_OBJECT

public:
    explicit QtStatusItem(QObject *parent = nullptr);
    ~QtStatusItem() override;

    void setIcon(const QString &name) override;
    void setTitle(const QString &title) override;
    void setToolTip(const QStringList &lines) override;
    void setMenu(const StatusMenu &menu) override;
    void showMessage(const QString &title, const QString &body) override;

    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }
    QMenu *menu() const { return m_menu.get(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void replaceRows(const StatusMenu &menu);
    void addRows(QMenu &menu, const QList<StatusMenuRow> &rows);
    void updateRows(QMenu &menu, const QList<StatusMenuRow> &shown,
                    const QList<StatusMenuRow> &rows);
    void applyToolTip();
    void paintIcon();

    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_trayIcon = nullptr;
    StatusMenu m_shown;
    QString m_iconName;
    QString m_title;
    QStringList m_toolTipLines;
};

} // namespace quenrow
