/*
 * Asks the desktop's settings portal for three groups of settings and folds them into one yes or
 * no. The first read and later change signals both pass through apply(), which keeps a flag per
 * setting; the answer is yes while at least one flag is set. settingsRead follows the first read
 * even when it fails, while reduceMotionChanged comes only when the combined answer flips.
 */
#include "platform/accessibility/MotionPreference.h"

#include "base/Logging.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <algorithm>
#include <optional>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcMotion, "MotionPreference")

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString gnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kdeGlobals = QStringLiteral("org.kde.kdeglobals.KDE");

// Portals wrap values in variants, sometimes twice.
QVariant unwrapped(QVariant value)
{
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

MotionPreference::MotionPreference(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    if (!m_bus.isConnected()) {
        // Queued so that the signal comes after the constructor has returned and the creator has
        // had a chance to connect.
        QMetaObject::invokeMethod(this, &MotionPreference::settingsRead, Qt::QueuedConnection);
        return;
    }
    // Subscribing before the read keeps a change made in between from being missed. The slot is
    // matched by its text at run time, so its name and parameter types must stay in step with this
    // string.
    m_bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"),
                  this, SLOT(settingChanged(QString, QString, QDBusVariant)));

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("ReadAll"));
    // A setting from another group needs that group added here as well as a branch in apply(), or
    // its initial value is never read.
    call << QStringList {appearance, gnomeInterface, kdeGlobals};
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            qCDebug(lcMotion) << "no desktop settings:" << watcher->error().message();
            Q_EMIT settingsRead();
            return;
        }
        // a{sa{sv}}: group -> key -> value.
        const auto groups = reply.arguments().first().value<QDBusArgument>();
        groups.beginMap();
        while (!groups.atEnd()) {
            QString group;
            QVariantMap values;
            groups.beginMapEntry();
            groups >> group >> values;
            groups.endMapEntry();
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                apply(group, it.key(), it.value());
        }
        groups.endMap();
        // Sent after the last entry is applied, so listeners find the complete answer in
        // reduceMotion().
        Q_EMIT settingsRead();
    });
}

bool MotionPreference::reduceMotion() const
{
    return std::any_of(m_reduce.cbegin(), m_reduce.cend(), [](bool reduce) { return reduce; });
}

void MotionPreference::settingChanged(const QString &group, const QString &key,
                                      const QDBusVariant &value)
{
    apply(group, key, value.variant());
}

void MotionPreference::apply(const QString &group, const QString &key, const QVariant &raw)
{
    // The settings point different ways: reduced-motion 1, enable-animations false and a duration
    // factor of 0 all ask for less motion, while a factor of 0.5 does not.
    const QVariant value = unwrapped(raw);
    std::optional<bool> reduce;
    if (group == appearance && key == u"reduced-motion")
        reduce = value.toUInt() == 1;
    else if (group == gnomeInterface && key == u"enable-animations")
        reduce = !value.toBool();
    else if (group == kdeGlobals && key == u"AnimationDurationFactor") {
        bool isNumber = false;
        const double factor = value.toDouble(&isNumber);
        reduce = isNumber && factor == 0;
    }
    // Whole groups arrive, so unrelated keys are expected here and leave the flags alone.
    if (!reduce)
        return;

    // Compares the combined answer, not the single flag. If GNOME's setting already asks for less
    // motion and KDE's joins in, the flag is stored but no signal is sent.
    const bool before = reduceMotion();
    m_reduce.insert(group + u'/' + key, *reduce);
    if (reduceMotion() != before)
        Q_EMIT reduceMotionChanged(reduceMotion());
}

} // namespace quenrow
