#pragma once

#include <QObject>

namespace quenrow {

class SoftwareUpdater;
class StatusItem;
struct UpdateItem;

// Tells the user what an update check found: a tray message for a scheduled
// check that found a newer version, a small window for a check they asked for.
class UpdateNotifier : public QObject
{
    Q_OBJECT

public:
    UpdateNotifier(SoftwareUpdater &updater, StatusItem &statusItem, QObject *parent = nullptr);

private:
    void showFound(const UpdateItem &item, bool userInitiated);
    void showNotFound(bool userInitiated);
    void showFailed(const QString &message, bool userInitiated);

    StatusItem &m_statusItem;
};

} // namespace quenrow
