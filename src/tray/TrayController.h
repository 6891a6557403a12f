#pragma once

#include "platform/tray/StatusMenu.h"

#include <QObject>

#include <functional>

namespace quenrow {

class StatusItem;

// Quenrow's presence in the tray: the status item's icon and menu.
class TrayController : public QObject
{
    Q_OBJECT

public:
    explicit TrayController(StatusItem &item, QObject *parent = nullptr);
    ~TrayController() override;

    std::function<void()> onCheckForUpdates;

    static StatusMenu buildMenu();

private:
    void handle(const QString &rowId);

    StatusItem &m_item;
};

} // namespace quenrow
