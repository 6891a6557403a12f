#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

namespace quenrow {

// Whether the desktop asks applications to keep motion to a minimum: the desktop
// portal's reduced-motion appearance setting, GNOME's "enable-animations" off or
// KDE's animation speed set to instant. Read once at creation and followed as it
// changes; false until the desktop has answered, and where no portal runs.
class MotionPreference : public QObject
{
    Q_OBJECT

public:
    explicit MotionPreference(const QDBusConnection &bus = QDBusConnection::sessionBus(),
                              QObject *parent = nullptr);

    bool reduceMotion() const;

Q_SIGNALS:
    void reduceMotionChanged(bool reduceMotion);
    // The desktop answered the first read, or there is no desktop to answer.
    void settingsRead();

private Q_SLOTS:
    void settingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void apply(const QString &group, const QString &key, const QVariant &value);

    QDBusConnection m_bus;
    // Each setting we follow that asks for less motion, by "group/key".
    QHash<QString, bool> m_reduce;
};

} // namespace quenrow
