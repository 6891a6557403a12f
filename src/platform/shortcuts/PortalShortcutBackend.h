#pragma once

#include "platform/shortcuts/ShortcutBackend.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <optional>

namespace quenrow {

// Global shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts),
// for Wayland sessions, where no client may grab keys. One portal session holds all
// bindings; the registry's combinations go to the desktop as preferred triggers and
// the desktop has the last word on them. A change of the bindings opens a new
// session, since a session binds once.
class PortalShortcutBackend : public ShortcutBackend
{
    Q_OBJECT

public:
    explicit PortalShortcutBackend(const QDBusConnection &bus = QDBusConnection::sessionBus(),
                                   QObject *parent = nullptr);
    ~PortalShortcutBackend() override;

    // Asks the bus for the portal: ready() when it offers global shortcuts, else
    // unavailable().
    void start();
    void setBindings(const QList<ShortcutBinding> &bindings) override;

    // The combination as a trigger of the XDG shortcuts format ("CTRL+ALT+SHIFT+w");
    // none for keys without a name there.
    static std::optional<QString> triggerText(QKeyCombination combination);

Q_SIGNALS:
    void ready();

private Q_SLOTS:
    void onResponse(const QDBusMessage &message);
    void onActivated(const QDBusMessage &message);
    void onDeactivated(const QDBusMessage &message);

private:
    enum class State { idle, probing, ready, creatingSession, binding, bound, failed };

    void createSession();
    void bind();
    void closeSession();
    void apply();
    void fail(const QString &reason);
    QString nextToken();
    void awaitResponse(const QString &requestPath);
    void stopAwaitingResponse();
    bool fromOurSession(const QDBusMessage &message) const;

    QDBusConnection m_bus;
    State m_state = State::idle;
    QList<ShortcutBinding> m_wanted;
    // The bindings changed while a request was on its way.
    bool m_stale = false;
    QString m_session;
    QString m_requestPath;
    int m_tokenCounter = 0;
};

} // namespace quenrow
