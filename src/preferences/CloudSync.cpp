/*
 * Keeps a fixed list of settings in step between this computer's defaults and the shared store.
 * start() first takes over the shared values and only then connects the two change signals. From
 * there a local change queues pushLocalToRemote(), and an outside change queues
 * applyRemoteToLocal() for the reported keys. Both passes compare before they write, which stops a
 * value from bouncing between the stores. A removal travels only from the local side to the shared
 * one.
 */
#include "preferences/CloudSync.h"

#include "base/Logging.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/DataFolders.h"

#include <QDir>
#include <QPointer>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcCloudSync, "CloudSync")

const QStringList CloudSync::syncedKeys = {
    QStringLiteral("leadTimeSeconds"),
    QStringLiteral("leadTimesSeconds"),
    QStringLiteral("soundName"),
    QStringLiteral("repeatIntervalSeconds"),
    QStringLiteral("maxAlertSoundSeconds"),
    QStringLiteral("autoDismissAtStart"),
    QStringLiteral("showMenuBarText"),
    QStringLiteral("alertStyle"),
    QStringLiteral("remindersEnabled"),
    QStringLiteral("showAttendees"),
    QStringLiteral("wrapUpEnabled"),
    QStringLiteral("wrapUpMinutes"),
    QStringLiteral("joinBrowserBundleID"),
    QStringLiteral("travelTimePaddingMinutes"),
    QStringLiteral("suppressDuringFocus"),
    QStringLiteral("reminderLeadTimeSeconds"),
    QStringLiteral("skipDeclined"),
    QStringLiteral("skipNoAttendees"),
    QStringLiteral("skipNoJoinURL"),
    QStringLiteral("minDurationMinutes"),
    QStringLiteral("titleBlocklist"),
    QStringLiteral("smartSilenceOnJoin"),
    QStringLiteral("preMeetingShortcutMinutes"),
    QStringLiteral("requireQuizToDismiss"),
    QStringLiteral("workHoursEnabled"),
    QStringLiteral("workHoursStartMinute"),
    QStringLiteral("workHoursEndMinute"),
    QStringLiteral("workHoursDays"),
    QStringLiteral("showTomorrowInMenu"),
    QStringLiteral("autoRecordMeetings"),
    QStringLiteral("autoStopRecording"),
    QStringLiteral("autoStopSilenceSeconds"),
    QStringLiteral("autoStopGraceSeconds"),
    QStringLiteral("maxRecordingMinutes"),
    QStringLiteral("monologueNudgeEnabled"),
    QStringLiteral("monologueNudgeThresholdSeconds"),
    QStringLiteral("monologueNudgeSilenceResetSeconds"),
    QStringLiteral("monologueNudgeAutoDismissSeconds"),
    QStringLiteral("monologueNudgeRepeatSeconds"),
    QStringLiteral("betaChannelEnabled"),
    QStringLiteral("responseAssistantEnabled"),
    QStringLiteral("responseAssistantTranscriptWindowMinutes"),
    QStringLiteral("responseAssistantProvider"),
    QStringLiteral("responseAssistantModel"),
    QStringLiteral("responseAssistantOpenAIModel"),
    QStringLiteral("responseAssistantVerbosity"),
    QStringLiteral("responseAssistantPanelWidth"),
    QStringLiteral("responseAssistantFontSize"),
    QStringLiteral("responseAssistantFastMode"),
    QStringLiteral("responseAssistantDoubleClickEnabled"),
    QStringLiteral("responseAssistantDoubleClickEffort"),
    QStringLiteral("responseAssistantPreWarm"),
    QStringLiteral("responseAssistantSystemPromptOverride"),
    QStringLiteral("responseAssistantSharedInstructionsOverrides"),
    QStringLiteral("responseAssistantBulletCount"),
    QStringLiteral("responseAssistantWordMin"),
    QStringLiteral("responseAssistantWordMax"),
    QStringLiteral("responseAssistantEffort"),
    QStringLiteral("responseAssistantPanelOriginX"),
    QStringLiteral("responseAssistantPanelOriginY"),
    QStringLiteral("responseAssistantPanelOpacity"),
    QStringLiteral("responseAssistantPanelMaterial"),
};

CloudSync::CloudSync(UserDefaults &defaults, SharedKeyValueStore &kvStore, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_kvStore(kvStore)
{ }

CloudSync &CloudSync::shared()
{
    // Created on first use and never deleted, so its destructor does not run at exit. The object
    // belongs to the thread that makes this first call, and the queued passes run there, so that
    // has to be the main thread.
    static CloudSync *const instance = [] {
        QString folder;
        try {
            folder = DataFolders::supportDirectory();
        } catch (const std::exception &error) {
            qCWarning(lcCloudSync) << "No folder for shared settings:" << error.what();
            // Chosen once: if the support folder becomes available later, this run still keeps the
            // temporary one.
            folder = QDir::tempPath();
        }
        return new CloudSync(UserDefaults::standard(), SharedKeyValueStore::standard(folder));
    }();
    return *instance;
}

void CloudSync::start()
{
    if (m_started)
        return;
    // Set before any work, so a second or nested call can't connect the signals twice.
    m_started = true;
    m_kvStore.synchronize();
    // Runs before the connections exist, so values copied in here don't set off a push. Settings
    // that only this computer has are not shared yet; they go out with the first local change,
    // because a push covers the whole list.
    applyRemoteToLocal(syncedKeys);

    // Each pass runs later on the main thread, never inside the notification.
    connect(&m_defaults, &UserDefaults::changed, this, [this] {
        QMetaObject::invokeMethod(this, &CloudSync::pushLocalToRemote, Qt::QueuedConnection);
    });
    connect(&m_kvStore, &SharedKeyValueStore::externallyChanged, this,
            [this](SharedKeyValueStore::ChangeReason, const QStringList &keys) {
                // The keys are captured by value, since the signal's reference may be gone by the
                // time the queued call runs.
                QMetaObject::invokeMethod(
                    this, [this, keys] { applyRemoteToLocal(keys); }, Qt::QueuedConnection);
            });
}

void CloudSync::applyRemoteToLocal(const QStringList &keys)
{
    for (const QString &key : keys) {
        // Matters for outside changes, whose key list comes from the store; at start the list is
        // syncedKeys itself.
        if (!syncedKeys.contains(key))
            continue;
        const QVariant remote = m_kvStore.value(key);
        if (areEqual(remote, m_defaults.value(key)))
            continue;
        // A key the shared store lacks leaves the local value alone: an empty or
        // fresh shared file must never wipe this computer's settings.
        if (remote.isValid())
            m_defaults.setValue(key, remote);
    }
}

// The change handler passes on no key, so each pass compares the whole list. If several are
// queued, the later ones find nothing left to write unless a value has changed again.
void CloudSync::pushLocalToRemote()
{
    bool wrote = false;
    for (const QString &key : syncedKeys) {
        const QVariant local = m_defaults.value(key);
        if (areEqual(local, m_kvStore.value(key)))
            continue;
        // Without a local value the shared one goes too; left in place, it would come back at the
        // next start.
        if (local.isValid())
            m_kvStore.setValue(key, local);
        else
            m_kvStore.remove(key);
        wrote = true;
    }
    // One synchronisation for the whole pass, and none when nothing differed.
    if (wrote)
        m_kvStore.synchronize();
}

// A missing key equals only another missing key. A shared false and no local value therefore count
// as different, and the false is still copied over.
bool CloudSync::areEqual(const QVariant &a, const QVariant &b)
{
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid();
    return a == b;
}

} // namespace quenrow
