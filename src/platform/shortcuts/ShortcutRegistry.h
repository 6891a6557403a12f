#pragma once

#include "platform/shortcuts/ShortcutBackend.h"

#include <QKeyCombination>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quenrow {

class UserDefaults;

// The app's global keyboard shortcuts: named shortcuts with default combinations,
// the user's own combinations kept in the user defaults under the registry's keys
// ("globalShortcut.<name>", beside the preferences, not among them), and key-down
// and key-up handlers per name. A backend (X11 key grabs or the desktop portal)
// delivers the presses; handlers run on the main thread, once per press and once
// per release of the combination currently assigned to the name. A name without a
// combination never fires. Changing a combination needs no re-registration.
class ShortcutRegistry : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void()>;

    explicit ShortcutRegistry(UserDefaults &defaults, QObject *parent = nullptr);
    ~ShortcutRegistry() override;

    // Makes `name` known with its default combination (none: unassigned until the
    // user records one) and loads what the user stored for it.
    void declare(const QString &name, const QString &description,
                 std::optional<QKeyCombination> defaultCombination);
    QStringList names() const;
    bool isDeclared(const QString &name) const;
    QString description(const QString &name) const;
    std::optional<QKeyCombination> defaultCombination(const QString &name) const;

    std::optional<QKeyCombination> combination(const QString &name) const;
    // Stores the combination of `name`; none clears it, also when it has a default.
    void setCombination(const QString &name, std::optional<QKeyCombination> combination);
    // Gives each name its default combination back.
    void reset(const QStringList &names);
    // The combination as the user reads it ("Ctrl+Alt+Shift+T"); none when unassigned.
    std::optional<QString> displayText(const QString &name) const;
    // The first other declared name that holds `combination`.
    std::optional<QString> nameUsing(QKeyCombination combination,
                                     const QString &except = QString()) const;
    // Why the combination of `name` does not work (another program holds it, no
    // key produces it); none when it works or is unassigned.
    std::optional<QString> problem(const QString &name) const;

    // The handler runs while `context` lives (no context: while the registry does).
    void onKeyDown(const QString &name, QObject *context, Handler handler);
    void onKeyUp(const QString &name, QObject *context, Handler handler);

    // The registry listens through `backend` from now on (none: not at all). The
    // previous backend is destroyed at once, so never call this from its signals.
    void setBackend(std::unique_ptr<ShortcutBackend> backend);
    ShortcutBackend *backend() const { return m_backend.get(); }

    // While a recorder listens for a new combination nothing is grabbed, so the
    // recorder sees combinations that are already assigned. Counted.
    void beginRecording();
    void endRecording();

    static QString defaultsKey(const QString &name);

Q_SIGNALS:
    void combinationChanged(const QString &name);
    void problemChanged(const QString &name);

private:
    struct Registration
    {
        QPointer<QObject> context;
        Handler handler;
    };
    struct Entry
    {
        QString description;
        std::optional<QKeyCombination> defaultCombination;
        std::optional<QKeyCombination> combination;
        // Another name with the same combination, declared earlier, takes it.
        std::optional<QString> sharedWith;
        std::optional<QString> backendProblem;
        std::vector<Registration> keyDown;
        std::vector<Registration> keyUp;
    };

    Entry *entry(const QString &name);
    const Entry *entry(const QString &name) const;
    std::optional<QKeyCombination> storedCombination(const QString &name, const Entry &entry) const;
    void reload(const QString &name);
    void rebind();
    void updateProblem(const QString &name, const std::function<void(Entry &)> &change);
    void handleActivated(const QString &name);
    void handleDeactivated(const QString &name);
    void handleBindingFailed(const QString &name, const QString &reason);
    void handleBindingRecovered(const QString &name);
    static void run(std::vector<Registration> &registrations);

    UserDefaults &m_defaults;
    QStringList m_order;
    std::map<QString, Entry> m_entries;
    QSet<QString> m_down;
    std::unique_ptr<ShortcutBackend> m_backend;
    QList<ShortcutBinding> m_bound;
    int m_recording = 0;
    bool m_batching = false;
};

} // namespace quenrow
