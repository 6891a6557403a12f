#pragma once

#include "base/Clock.h"
#include "platform/update/UpdateFeed.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace quenrow {

class UserDefaults;

// Checks the update feed: on a schedule when automatic checks are on, and when
// the user asks. It only tells about a newer version; it never downloads or
// runs anything. Its own settings live in the user defaults under its own keys.
class SoftwareUpdater : public QObject
{
    Q_OBJECT

public:
    static const QString automaticChecksKey; // Bool, absent until someone chooses
    static const QString lastCheckKey; // date of the last finished check
    static constexpr std::chrono::hours checkInterval {24};
    // Keeps launch light: the first scheduled check waits at least this long.
    static constexpr std::chrono::seconds firstCheckDelay {60};
    static constexpr qint64 maximumFeedBytes = 2 * 1024 * 1024;

    SoftwareUpdater(UserDefaults &defaults, Clock &clock, const QString &currentVersion,
                    QObject *parent = nullptr);
    ~SoftwareUpdater() override;

    // The application's answers, asked afresh for every check.
    void setFeedURLProvider(std::function<QUrl()> provider);
    void setAllowedChannelsProvider(std::function<QSet<QString>()> provider);

    void startUpdater();
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool enabled);
    // A check the user asked for: its outcome is always reported.
    void checkForUpdates();
    // Drops the pending scheduled check and plans the next one afresh.
    void resetUpdateCycle();

    bool isScheduled() const;
    int resetCount() const { return m_resetCount; }

Q_SIGNALS:
    void updateFound(const quenrow::UpdateItem &item, bool userInitiated);
    void noUpdateFound(bool userInitiated);
    void checkFailed(const QString &message, bool userInitiated);

private:
    void check(bool userInitiated);
    void finish(QNetworkReply *reply, bool userInitiated);
    void scheduleNext();

    UserDefaults &m_defaults;
    Clock &m_clock;
    const QString m_currentVersion;
    std::function<QUrl()> m_feedURL;
    std::function<QSet<QString>()> m_allowedChannels;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_feed; // what the check under way has read so far
    std::unique_ptr<Timer> m_timer;
    bool m_started = false;
    bool m_firstSchedule = true;
    int m_resetCount = 0;
};

} // namespace quenrow
