#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QTimeZone>
#include <QVariantMap>

#include <memory>

namespace quenrow {

// The system's time zone as it is at the moment of asking, and word when it
// changes. systemd's timedated announces changes of its Timezone property on
// the system bus; where it does not run (or the zone comes from TZ), recheck()
// notices a change the next time the caller looks. Main thread only.
class SystemTimeZone : public QObject
{
    Q_OBJECT

public:
    // Only recheck() notices changes.
    explicit SystemTimeZone(QObject *parent = nullptr);
    // Also follows timedated on the given bus.
    explicit SystemTimeZone(const QDBusConnection &systemBus, QObject *parent = nullptr);

    // Follows timedated on the system bus when that bus can be reached.
    static std::unique_ptr<SystemTimeZone> createSystemMonitor(QObject *parent = nullptr);

    // Read afresh on every call.
    QTimeZone current() const;
    // Emits changed() when the zone differs from the one last seen.
    void recheck();
    // Whether timedated's announcements reach this object.
    bool followsTimedated() const { return m_followsTimedated; }

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void handlePropertiesChanged(const QString &interface, const QVariantMap &changedProperties,
                                 const QStringList &invalidatedProperties);

private:
    QByteArray m_lastSeen;
    bool m_followsTimedated = false;
};

} // namespace quenrow
