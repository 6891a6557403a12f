#pragma once

#include <QKeyCombination>
#include <QList>
#include <QObject>
#include <QString>

namespace quenrow {

// One named combination that a backend listens for.
struct ShortcutBinding
{
    QString name;
    QKeyCombination combination;
    // What the shortcut does, for desktops that show it to the user.
    QString description;

    bool operator==(const ShortcutBinding &) const = default;
};

// Delivers system-wide key combinations to the shortcut registry: X11 key grabs
// or the desktop portal. Signals come on the main thread.
class ShortcutBackend : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The reason for a key that the keyboard does not have (F13 and above on most):
    // expected, nothing a user must act on.
    static QString noSuchKeyReason()
    {
        return QStringLiteral("no key on this keyboard produces it");
    }

    // Replaces everything listened for with `bindings`. A press in progress is
    // still reported when its key is released.
    virtual void setBindings(const QList<ShortcutBinding> &bindings) = 0;

Q_SIGNALS:
    // The combination of `name` was pressed (once, however long it is held) or
    // released.
    void activated(const QString &name);
    void deactivated(const QString &name);
    // The combination of `name` cannot be used; `reason` says why, in a phrase
    // such as "another program holds this combination".
    void bindingFailed(const QString &name, const QString &reason);
    // A combination that failed works after all (the keyboard map changed).
    void bindingRecovered(const QString &name);
    // No shortcut can be delivered any more (display gone, portal refused).
    void unavailable(const QString &reason);
};

} // namespace quenrow
