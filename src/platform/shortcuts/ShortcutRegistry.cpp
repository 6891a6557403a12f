/*
 * Keeps the named shortcuts, works out each one's combination from the user defaults or its
 * built-in default, and tells the backend what to listen for. After declaration, changes go
 * through reload(), which compares the stored value with the current one, and rebind(), which
 * sends the binding list only when it differs from m_bound. Presses come back as backend signals;
 * m_down holds the names now pressed, so key-up handlers run once for a press. When names share a
 * combination, the one declared first gets it and the others report a problem.
 */
#include "platform/shortcuts/ShortcutRegistry.h"

#include "base/Logging.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/shortcuts/KeyCombinationText.h"

#include <algorithm>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcGlobalShortcuts, "GlobalShortcuts")

namespace {

const QString keyPrefix = QStringLiteral("globalShortcut.");

} // namespace

ShortcutRegistry::ShortcutRegistry(UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    // Stored combinations can change behind our back (another registry over the
    // same store); follow them.
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString &key) {
        // "globalShortcut.mute" is passed on as "mute". Names that were not declared are ignored
        // by reload().
        if (key.startsWith(keyPrefix))
            reload(key.mid(keyPrefix.size()));
    });
}

ShortcutRegistry::~ShortcutRegistry()
{
    // The backend is destroyed as a member, before QObject's destructor would drop the
    // connections. A signal sent during its teardown would otherwise reach a registry that is
    // already partly gone.
    if (m_backend)
        m_backend->disconnect(this);
}

QString ShortcutRegistry::defaultsKey(const QString &name)
{
    return keyPrefix + name;
}

void ShortcutRegistry::declare(const QString &name, const QString &description,
                               std::optional<QKeyCombination> defaultCombination)
{
    // Declaring a name again replaces its description and default but keeps its handlers and its
    // place in the order, which decides who wins a shared combination.
    if (!m_entries.count(name))
        m_order.append(name);
    Entry &declared = m_entries[name];
    declared.description = description;
    declared.defaultCombination = defaultCombination;
    declared.combination = storedCombination(name, declared);
    rebind();
}

QStringList ShortcutRegistry::names() const
{
    return m_order;
}

bool ShortcutRegistry::isDeclared(const QString &name) const
{
    return entry(name) != nullptr;
}

QString ShortcutRegistry::description(const QString &name) const
{
    const Entry *found = entry(name);
    return found ? found->description : QString();
}

std::optional<QKeyCombination> ShortcutRegistry::defaultCombination(const QString &name) const
{
    const Entry *found = entry(name);
    return found ? found->defaultCombination : std::nullopt;
}

std::optional<QKeyCombination> ShortcutRegistry::combination(const QString &name) const
{
    const Entry *found = entry(name);
    return found ? found->combination : std::nullopt;
}

std::optional<QString> ShortcutRegistry::displayText(const QString &name) const
{
    const std::optional<QKeyCombination> assigned = combination(name);
    return assigned ? KeyCombinationText::format(*assigned) : std::nullopt;
}

// Searches in declaration order, so the result is the earliest holder. rebind() relies on this to
// pick the owner of a shared combination.
std::optional<QString> ShortcutRegistry::nameUsing(QKeyCombination combination,
                                                   const QString &except) const
{
    for (const QString &name : m_order) {
        if (name != except && m_entries.at(name).combination == combination)
            return name;
    }
    return std::nullopt;
}

std::optional<QString> ShortcutRegistry::problem(const QString &name) const
{
    const Entry *found = entry(name);
    if (!found)
        return std::nullopt;
    // Sharing hides the backend's problem: a name that shares is not handed to the backend, so the
    // conflict is what keeps it from working.
    if (found->sharedWith)
        return QStringLiteral("the combination is also assigned to “%1”")
            .arg(description(*found->sharedWith));
    return found->backendProblem;
}

void ShortcutRegistry::setCombination(const QString &name,
                                      std::optional<QKeyCombination> combination)
{
    if (!isDeclared(name)) {
        qCWarning(lcGlobalShortcuts) << "Ignoring a combination for the unknown shortcut" << name;
        return;
    }
    // The text is worked out before anything is written, so a key without a name leaves the stored
    // value as it was.
    std::optional<QString> text;
    if (combination) {
        text = KeyCombinationText::format(*combination);
        if (!text) {
            qCWarning(lcGlobalShortcuts)
                << "Ignoring a combination without a usable key for" << name;
            return;
        }
    }
    // An empty text keeps a cleared default cleared; no entry means the default.
    m_defaults.setValue(defaultsKey(name), text.value_or(QString()));
    // Makes the new combination count before this call returns. If changed() has already led to a
    // reload, this one finds no difference and does nothing.
    reload(name);
}

void ShortcutRegistry::reset(const QStringList &names)
{
    // Holds back rebind() until all names are done. Otherwise two names swapping combinations
    // would share one for a moment and the backend would be sent that intermediate list.
    m_batching = true;
    for (const QString &name : names) {
        if (!isDeclared(name))
            continue;
        m_defaults.remove(defaultsKey(name));
        reload(name);
    }
    m_batching = false;
    rebind();
}

void ShortcutRegistry::onKeyDown(const QString &name, QObject *context, Handler handler)
{
    // The registry stands in for a missing context, because run() takes a null context to mean
    // that the owner has been destroyed and drops the handler.
    if (Entry *found = entry(name))
        found->keyDown.push_back({context ? context : this, std::move(handler)});
    else
        qCWarning(lcGlobalShortcuts) << "No shortcut named" << name;
}

void ShortcutRegistry::onKeyUp(const QString &name, QObject *context, Handler handler)
{
    if (Entry *found = entry(name))
        found->keyUp.push_back({context ? context : this, std::move(handler)});
    else
        qCWarning(lcGlobalShortcuts) << "No shortcut named" << name;
}

void ShortcutRegistry::setBackend(std::unique_ptr<ShortcutBackend> backend)
{
    // The assignment below destroys the old backend, whose signals must no longer arrive by then.
    if (m_backend)
        m_backend->disconnect(this);
    m_backend = std::move(backend);
    // The new backend has been told nothing yet. With the old list left here, rebind() would find
    // it equal and never send it.
    m_bound.clear();
    // A press under the old backend never gets its release: end it here.
    const QSet<QString> down = std::exchange(m_down, {});
    // The lookup cannot fail: only declared names enter m_down, and entries are not removed. The
    // set was emptied first, so a handler already finds the press ended.
    for (const QString &name : down)
        run(entry(name)->keyUp);
    if (!m_backend)
        return;
    connect(m_backend.get(), &ShortcutBackend::activated, this, &ShortcutRegistry::handleActivated);
    connect(m_backend.get(), &ShortcutBackend::deactivated, this,
            &ShortcutRegistry::handleDeactivated);
    connect(m_backend.get(), &ShortcutBackend::bindingFailed, this,
            &ShortcutRegistry::handleBindingFailed);
    connect(m_backend.get(), &ShortcutBackend::bindingRecovered, this,
            &ShortcutRegistry::handleBindingRecovered);
    rebind();
}

void ShortcutRegistry::beginRecording()
{
    // Only the first recorder matters: rebind() then produces an empty list, which releases
    // everything. Nested recorders just count.
    if (m_recording++ == 0)
        rebind();
}

void ShortcutRegistry::endRecording()
{
    // A surplus call is ignored; a negative count would keep the next beginRecording() from
    // releasing the combinations.
    if (m_recording == 0)
        return;
    if (--m_recording == 0)
        rebind();
}

// The pointer stays valid while other names are declared, since std::map does not move its
// elements. Callers hold it across handlers that may do so.
ShortcutRegistry::Entry *ShortcutRegistry::entry(const QString &name)
{
    const auto found = m_entries.find(name);
    return found == m_entries.end() ? nullptr : &found->second;
}

const ShortcutRegistry::Entry *ShortcutRegistry::entry(const QString &name) const
{
    const auto found = m_entries.find(name);
    return found == m_entries.end() ? nullptr : &found->second;
}

// Tells apart three cases: no stored value gives the default, an empty text means the user cleared
// the combination, and readable text gives its combination. Anything else, including a value that
// is not a string, is logged and gives the default.
std::optional<QKeyCombination> ShortcutRegistry::storedCombination(const QString &name,
                                                                   const Entry &entry) const
{
    const QVariant stored = m_defaults.value(defaultsKey(name));
    if (!stored.isValid())
        return entry.defaultCombination;
    if (stored.typeId() == QMetaType::QString) {
        const QString text = stored.toString();
        if (text.isEmpty())
            return std::nullopt;
        if (const std::optional<QKeyCombination> parsed = KeyCombinationText::parse(text))
            return parsed;
    }
    // Left in place: the user may have written it by hand, and recording anew
    // replaces it.
    qCWarning(lcGlobalShortcuts).noquote()
        << QStringLiteral("Unreadable combination stored for %1: %2; using its default")
               .arg(name, stored.toString());
    return entry.defaultCombination;
}

void ShortcutRegistry::reload(const QString &name)
{
    Entry *found = entry(name);
    if (!found)
        return;
    const std::optional<QKeyCombination> combination = storedCombination(name, *found);
    // Ends repeated notices about the same value, and keeps a write that changes nothing from
    // ending a press or rebinding.
    if (combination == found->combination)
        return;
    found->combination = combination;
    // A held key whose combination changed is over for its handlers.
    if (m_down.remove(name))
        run(found->keyUp);
    // Comes before the signal, so that receivers asking for problem() see the conflicts of the new
    // combination. During reset() they see them only after the batch.
    if (!m_batching)
        rebind();
    Q_EMIT combinationChanged(name);
}

// Rebuilds conflicts and bindings from all entries. Without a backend it does nothing, and
// setBackend() calls it to catch up.
void ShortcutRegistry::rebind()
{
    if (m_batching || !m_backend)
        return;
    QList<ShortcutBinding> bindings;
    for (const QString &name : std::as_const(m_order)) {
        const Entry &declared = m_entries.at(name);
        std::optional<QString> sharedWith;
        if (declared.combination) {
            // The search always finds at least the name itself. If "mute" and then "deafen" hold
            // Ctrl+Alt+M, it returns "mute" for both: "mute" is bound, "deafen" gets sharedWith
            // set and is left out.
            const QString owner = nameUsing(*declared.combination).value_or(name);
            if (owner != name)
                sharedWith = owner;
            else if (m_recording == 0)
                bindings.append({name, *declared.combination, declared.description});
        }
        updateProblem(name, [&](Entry &e) { e.sharedWith = sharedWith; });
    }
    // Keeps the backend from rebinding for nothing, as after declaring a name without a
    // combination. Descriptions take part in the comparison.
    if (bindings == m_bound)
        return;
    m_bound = bindings;
    // The backend reports anew what fails of the new set.
    for (const QString &name : std::as_const(m_order))
        updateProblem(name, [](Entry &e) { e.backendProblem.reset(); });
    // Last on purpose: a backend may report failures from within this call, and clearing the old
    // problems afterwards would wipe them out.
    m_backend->setBindings(bindings);
}

// Compares what problem() returns before and after the change, so a backend problem that stays
// hidden behind a shared combination sends no signal.
void ShortcutRegistry::updateProblem(const QString &name,
                                     const std::function<void(Entry &)> &change)
{
    Entry *found = entry(name);
    if (!found)
        return;
    const std::optional<QString> before = problem(name);
    change(*found);
    if (problem(name) != before)
        Q_EMIT problemChanged(name);
}

void ShortcutRegistry::handleActivated(const QString &name)
{
    Entry *found = entry(name);
    // A second press signal without a release in between is dropped, and so is one for a name
    // whose combination has been cleared meanwhile.
    if (!found || !found->combination || m_down.contains(name))
        return;
    m_down.insert(name);
    run(found->keyDown);
}

void ShortcutRegistry::handleDeactivated(const QString &name)
{
    // The press may already have been ended by reload() or setBackend(), which ran the key-up
    // handlers then.
    if (!m_down.remove(name))
        return;
    run(entry(name)->keyUp);
}

void ShortcutRegistry::handleBindingFailed(const QString &name, const QString &reason)
{
    const QString text = displayText(name).value_or(QString());
    const QString line =
        QStringLiteral("Global shortcut %1 (%2) is unavailable: %3").arg(name, text, reason);
    // The phrase itself is the marker: only a reason equal to noSuchKeyReason() is logged as
    // information instead of a warning.
    if (reason == ShortcutBackend::noSuchKeyReason())
        qCInfo(lcGlobalShortcuts).noquote() << line;
    else
        qCWarning(lcGlobalShortcuts).noquote() << line;
    updateProblem(name, [&](Entry &e) { e.backendProblem = reason; });
}

void ShortcutRegistry::handleBindingRecovered(const QString &name)
{
    qCInfo(lcGlobalShortcuts).noquote() << QStringLiteral("Global shortcut %1 (%2) works again")
                                               .arg(name, displayText(name).value_or(QString()));
    updateProblem(name, [](Entry &e) { e.backendProblem.reset(); });
}

void ShortcutRegistry::run(std::vector<Registration> &registrations)
{
    // Handlers whose context has been destroyed are weeded out here, when their list is next run,
    // not at the moment of destruction.
    std::erase_if(registrations, [](const Registration &r) { return r.context.isNull(); });
    // Copied: a handler may register more handlers or change combinations.
    const std::vector<Registration> current = registrations;
    // The context is checked again for each handler, because an earlier one in this round may have
    // destroyed it. Handlers registered during the round wait for the next.
    for (const Registration &registration : current) {
        if (!registration.context.isNull())
            registration.handler();
    }
}

} // namespace quenrow
