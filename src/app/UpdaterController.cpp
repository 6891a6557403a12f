/*
 * Sets up the software updater and supplies its feed address and allowed channels from the stored
 * settings. Both are computed on request through provider lambdas, so the beta setting is read
 * afresh each time. When the hub reports a change of that setting, the update cycle is reset by a
 * queued call.
 */
#include "app/UpdaterController.h"

#include "BuildInfo.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/update/SoftwareUpdater.h"

#include <QPointer>

namespace quenrow {

const QString UpdaterController::feedBaseKey = QStringLiteral("updateFeedBaseURL");
const QString UpdaterController::defaultFeedBase = QStringLiteral("https://updates.quenrow.org");

UpdaterController::UpdaterController(UserDefaults &defaults, Clock &clock, NotificationHub &hub,
                                     QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    m_controller =
        new SoftwareUpdater(defaults, clock, QString::fromLatin1(BuildInfo::version), this);
    // Both providers are installed before startUpdater(), so the updater never starts without
    // them.
    m_controller->setFeedURLProvider([this] { return resolveFeedURL(betaChannelEnabled()); });
    m_controller->setAllowedChannelsProvider(
        [this] { return resolveAllowedChannels(betaChannelEnabled()); });
    m_controller->startUpdater();
    // A stored choice, also "off", is the user's and stays.
    if (!defaults.contains(SoftwareUpdater::automaticChecksKey))
        m_controller->setAutomaticallyChecksForUpdates(true);

    QPointer<SoftwareUpdater> weak = m_controller;
    connect(&hub, &NotificationHub::quenrowBetaChannelChanged, this, [weak] {
        // Later, on the main thread, never inside the setting's setter.
        QMetaObject::invokeMethod(
            weak.data(),
            [weak] {
                if (weak)
                    weak->resetUpdateCycle();
            },
            Qt::QueuedConnection);
    });
}

UpdaterController::~UpdaterController() = default;

void UpdaterController::checkForUpdates()
{
    m_controller->checkForUpdates();
}

bool UpdaterController::betaChannelEnabled() const
{
    return m_defaults.boolValue(QStringLiteral("betaChannelEnabled"));
}

QUrl UpdaterController::resolveFeedURL(bool isBeta) const
{
    // A missing, empty or blank stored address falls back to the default one.
    QString base = m_defaults.stringValue(feedBaseKey).value_or(QString()).trimmed();
    if (base.isEmpty())
        base = defaultFeedBase;
    // The file name added below brings its own slash, so a base ending in "//" loses both first.
    while (base.endsWith(u'/'))
        base.chop(1);
    return QUrl(base
                + (isBeta ? QStringLiteral("/appcast-beta.xml") : QStringLiteral("/appcast.xml")));
}

QSet<QString> UpdaterController::resolveAllowedChannels(bool isBeta) const
{
    // With beta off the set is empty, naming no channel at all.
    return isBeta ? QSet<QString> {QStringLiteral("beta")} : QSet<QString>();
}

} // namespace quenrow
