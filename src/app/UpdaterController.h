#pragma once

#include "base/Clock.h"

#include <QObject>
#include <QSet>
#include <QUrl>

namespace quenrow {

class NotificationHub;
class SoftwareUpdater;
class UserDefaults;

// Drives the update checker: starts it at once, turns automatic checks on unless
// someone already chose, picks the feed and channels from the beta setting, and
// restarts the update cycle when that setting changes.
class UpdaterController : public QObject
{
    Q_OBJECT

public:
    // The update host: a setting of its own in the user defaults.
    static const QString feedBaseKey;
    static const QString defaultFeedBase;

    UpdaterController(UserDefaults &defaults, Clock &clock, NotificationHub &hub,
                      QObject *parent = nullptr);
    ~UpdaterController() override;

    // The status menu's "Check for Updates…".
    void checkForUpdates();

    QUrl resolveFeedURL(bool isBeta) const;
    QSet<QString> resolveAllowedChannels(bool isBeta) const;

    SoftwareUpdater *controller() const { return m_controller; }

private:
    bool betaChannelEnabled() const;

    UserDefaults &m_defaults;
    SoftwareUpdater *m_controller = nullptr;
};

} // namespace quenrow
