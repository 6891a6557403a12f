#pragma once

#include <QObject>
#include <QPointer>

class QSystemTrayIcon;

namespace quenrow {

class SoftwareUpdater;
struct UpdateItem;

// Tells the user what an update check found: a tray message for a scheduled
// check that found a newer version, a small window for a check they asked for.
class UpdateNotifier : public QObject
{
    Q_OBJECT

public:
    UpdateNotifier(SoftwareUpdater &updater, QSystemTrayIcon *trayIcon, QObject *parent = nullptr);

private:
    void showFound(const UpdateItem &item, bool userInitiated);
    void showNotFound(bool userInitiated);
    void showFailed(const QString &message, bool userInitiated);

    QPointer<QSystemTrayIcon> m_trayIcon;
};

} // namespace quenrow
