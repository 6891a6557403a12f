/*
 * Drives the desktop portal's global shortcuts over D-Bus as a small state machine. start() probes
 * the interface; after that apply() closes the old session and opens another, whose Response leads
 * to bind(), whose Response in turn ends in the bound state. Both portal requests answer twice:
 * the method reply gives a request path, and a Response signal on that path carries the outcome,
 * so m_requestPath names the one answer being waited for. Bindings set while a request is out are
 * kept in m_wanted and flagged in m_stale until that answer arrives.
 */
#include "platform/shortcuts/PortalShortcutBackend.h"

#include "base/Logging.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QRandomGenerator>

#include <array>
#include <utility>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcPortalShortcuts, "GlobalShortcuts")

namespace portal {

// One entry of the portal's a(sa{sv}) shortcut lists.
struct Shortcut
{
    QString id;
    QVariantMap properties;
};

// D-Bus marshalling of one (sa{sv}) structure. The fields must go out in the order in which the
// reading operator takes them in, since the wire format carries types but no field names.
QDBusArgument &operator<<(QDBusArgument &argument, const Shortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Shortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace portal

} // namespace quenrow

// The macro specializes a template of Qt's own, so it has to stand at global scope; that is why
// the namespace is closed and opened again around it.
Q_DECLARE_METATYPE(quenrow::portal::Shortcut)

namespace quenrow {

namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// Keysym names of the keys that are not named by their character.
constexpr std::array<std::pair<Qt::Key, const char *>, 17> keysymNames {{
    {Qt::Key_Space, "space"},
    {Qt::Key_Escape, "Escape"},
    {Qt::Key_Tab, "Tab"},
    {Qt::Key_Backspace, "BackSpace"},
    {Qt::Key_Return, "Return"},
    {Qt::Key_Enter, "KP_Enter"},
    {Qt::Key_Insert, "Insert"},
    {Qt::Key_Delete, "Delete"},
    {Qt::Key_Pause, "Pause"},
    {Qt::Key_Print, "Print"},
    {Qt::Key_Home, "Home"},
    {Qt::Key_End, "End"},
    {Qt::Key_Left, "Left"},
    {Qt::Key_Up, "Up"},
    {Qt::Key_Right, "Right"},
    {Qt::Key_Down, "Down"},
    {Qt::Key_Menu, "Menu"},
}};

// Looks in the table first and then computes the names that follow a rule. None means the
// combination can still be bound, only without a preferred trigger.
std::optional<QString> keysymName(Qt::Key key)
{
    for (const auto &[namedKey, name] : keysymNames) {
        if (namedKey == key)
            return QString::fromLatin1(name);
    }
    // The page keys carry the X11 keysym names Prior and Next, not the words on the key.
    if (key == Qt::Key_PageUp)
        return QStringLiteral("Prior");
    if (key == Qt::Key_PageDown)
        return QStringLiteral("Next");
    // Function keys are consecutive in Qt::Key, so the number is the distance from F1 plus one:
    // F13 is 12 keys past F1 and gives "F13".
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    // Qt's codes for these keys equal the characters' own codes, with letters in upper case. Key_W
    // becomes 'W' and then "w"; digits pass through toLower() unchanged.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return QString(QChar(key).toLower());
    return std::nullopt;
}

// Reduces a handle to plain text whether it arrives as an object path or as a string, so that the
// handle stored from a Response can be compared with the one in a key signal.
QString pathText(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

PortalShortcutBackend::PortalShortcutBackend(const QDBusConnection &bus, QObject *parent)
    : ShortcutBackend(parent)
    , m_bus(bus)
{
    // Both the entry and its list need registering before bind() can put a list of shortcuts into
    // a message.
    qDBusRegisterMetaType<portal::Shortcut>();
    qDBusRegisterMetaType<QList<portal::Shortcut>>();
}

// The Response subscription goes first, then the session. Close is sent without waiting for a
// reply, so destruction does not block on the portal.
PortalShortcutBackend::~PortalShortcutBackend()
{
    stopAwaitingResponse();
    closeSession();
}

// Modifiers are added in a fixed order before the key name, so Meta+PageUp gives "LOGO+Prior" and
// Ctrl+Shift+5 gives "CTRL+SHIFT+5". Modifiers other than these four are dropped from the text.
std::optional<QString> PortalShortcutBackend::triggerText(QKeyCombination combination)
{
    const std::optional<QString> key = keysymName(combination.key());
    if (!key)
        return std::nullopt;
    QString text;
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    if (modifiers.testFlag(Qt::ControlModifier))
        text += QStringLiteral("CTRL+");
    if (modifiers.testFlag(Qt::AltModifier))
        text += QStringLiteral("ALT+");
    if (modifiers.testFlag(Qt::ShiftModifier))
        text += QStringLiteral("SHIFT+");
    if (modifiers.testFlag(Qt::MetaModifier))
        text += QStringLiteral("LOGO+");
    return text + *key;
}

void PortalShortcutBackend::start()
{
    // Only the first call has an effect. The backend does not return to idle, so a failed one
    // stays failed.
    if (m_state != State::idle)
        return;
    m_state = State::probing;
    QDBusMessage probe = QDBusMessage::createMethodCall(
        service, objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    // The version number itself is not looked at: a reply without an error is proof enough that
    // the interface exists.
    probe << shortcutsInterface << QStringLiteral("version");
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(probe), this);
    // With this object as the watcher's parent and as the connection's context, a reply that comes
    // after destruction runs nothing.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError()) {
            fail(QStringLiteral("no desktop portal offers them (%1)").arg(reply.error().name()));
            return;
        }
        // Key signals come from the portal's one fixed object path, not from the session's, so
        // they are subscribed once here and fromOurSession() sorts them afterwards.
        m_bus.connect(service, objectPath, shortcutsInterface, QStringLiteral("Activated"), this,
                      SLOT(onActivated(QDBusMessage)));
        m_bus.connect(service, objectPath, shortcutsInterface, QStringLiteral("Deactivated"), this,
                      SLOT(onDeactivated(QDBusMessage)));
        m_state = State::ready;
        Q_EMIT ready();
        // Picks up bindings that setBindings() could only store while the probe was out.
        apply();
    });
}

// Always records the new list; the state decides when it is sent.
void PortalShortcutBackend::setBindings(const QList<ShortcutBinding> &bindings)
{
    m_wanted = bindings;
    switch (m_state) {
    // A request on its way cannot be amended. onResponse() sees the flag and starts over if the
    // list already sent is out of date.
    case State::creatingSession:
    case State::binding:
        m_stale = true;
        break;
    case State::ready:
    case State::bound:
        apply();
        break;
    // Before the probe has answered, storing is enough because apply() follows it. After a failure
    // the list is kept but not sent.
    case State::idle:
    case State::probing:
    case State::failed:
        break;
    }
}

// Starts over from m_wanted: the old session is closed before another is asked for, and an empty
// list ends in the ready state with no session at all.
void PortalShortcutBackend::apply()
{
    m_stale = false;
    closeSession();
    m_state = State::ready;
    if (!m_wanted.isEmpty())
        createSession();
}

void PortalShortcutBackend::createSession()
{
    m_state = State::creatingSession;
    const QString token = nextToken();
    QDBusMessage call = QDBusMessage::createMethodCall(service, objectPath, shortcutsInterface,
                                                       QStringLiteral("CreateSession"));
    // The first token names the request object and so fixes the path on which the answer comes;
    // the second names the session itself.
    call << QVariantMap {{QStringLiteral("handle_token"), token},
                         {QStringLiteral("session_handle_token"), nextToken()}};
    // Listen before calling: the answer may come before the call returns.
    const QString sender = m_bus.baseService().mid(1).replace(u'.', u'_');
    // The request path is predictable from the connection's unique name: ":1.42" loses its colon
    // and has the dot replaced, giving "1_42", so the path ends in "/request/1_42/" and the token.
    awaitResponse(QStringLiteral("%1/request/%2/%3").arg(objectPath, sender, token));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            fail(QStringLiteral("the portal refused a session (%1)").arg(reply.error().message()));
            return;
        }
        // Older portals choose the request path themselves.
        if (m_state == State::creatingSession && reply.value().path() != m_requestPath)
            awaitResponse(reply.value().path());
    });
}

// Sends m_wanted as it stands at this moment, with the binding names as shortcut ids; the same
// names come back in the key signals. Needs a session handle in m_session.
void PortalShortcutBackend::bind()
{
    m_state = State::binding;
    QList<portal::Shortcut> shortcuts;
    for (const ShortcutBinding &binding : std::as_const(m_wanted)) {
        QVariantMap properties {{QStringLiteral("description"), binding.description}};
        // A key without a trigger name does not drop the shortcut: it is sent with its description
        // alone.
        if (const std::optional<QString> trigger = triggerText(binding.combination))
            properties.insert(QStringLiteral("preferred_trigger"), *trigger);
        shortcuts.append({binding.name, properties});
    }
    const QString token = nextToken();
    QDBusMessage call = QDBusMessage::createMethodCall(service, objectPath, shortcutsInterface,
                                                       QStringLiteral("BindShortcuts"));
    // The argument order is fixed by the portal: session handle, shortcut list, parent window,
    // options.
    call << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariant::fromValue(shortcuts)
         << QString() << QVariantMap {{QStringLiteral("handle_token"), token}};
    const QString sender = m_bus.baseService().mid(1).replace(u'.', u'_');
    awaitResponse(QStringLiteral("%1/request/%2/%3").arg(objectPath, sender, token));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            fail(QStringLiteral("the portal refused the shortcuts (%1)")
                     .arg(reply.error().message()));
            return;
        }
        // The Response may have been handled before this reply, which moves the state on.
        // Subscribing then would wait for a signal that has already passed.
        if (m_state == State::binding && reply.value().path() != m_requestPath)
            awaitResponse(reply.value().path());
    });
}

void PortalShortcutBackend::onResponse(const QDBusMessage &message)
{
    // Drops answers to requests no longer waited for, and messages too short to hold both the
    // response code and the results.
    if (message.path() != m_requestPath || message.arguments().size() < 2)
        return;
    // Must come before bind() or apply() below, which may set up the wait for the next request.
    stopAwaitingResponse();
    const uint response = message.arguments().at(0).toUInt();
    // A nested map in a raw message arrives as an undecoded QDBusArgument, which qdbus_cast
    // unpacks.
    const QVariantMap results = qdbus_cast<QVariantMap>(message.arguments().at(1));

    if (m_state == State::creatingSession) {
        m_session = pathText(results.value(QStringLiteral("session_handle")));
        if (response != 0 || m_session.isEmpty()) {
            fail(QStringLiteral("the desktop refused a shortcut session"));
            return;
        }
        // A fresh session binds whatever is wanted by now.
        m_stale = false;
        bind();
        return;
    }
    if (m_state != State::binding)
        return;
    m_state = State::bound;
    // The answer concerns an outdated list, so neither success nor refusal is reported; a new
    // session carries the current one.
    if (m_stale) {
        apply();
        return;
    }
    // The answer covers the request as a whole, so a refusal is reported for every wanted name.
    // The state stays bound, and the next setBindings() tries again with a new session.
    if (response != 0) {
        // 1: the user cancelled the desktop's dialog.
        for (const ShortcutBinding &binding : std::as_const(m_wanted))
            Q_EMIT bindingFailed(binding.name, QStringLiteral("the desktop did not accept it"));
        return;
    }
    qCInfo(lcPortalShortcuts) << "Bound" << m_wanted.size()
                              << "global shortcuts through the portal";
}

void PortalShortcutBackend::onActivated(const QDBusMessage &message)
{
    // Argument 0 is the session handle and argument 1 the shortcut id, which is the binding's name
    // as given in bind().
    if (fromOurSession(message))
        Q_EMIT activated(message.arguments().at(1).toString());
}

void PortalShortcutBackend::onDeactivated(const QDBusMessage &message)
{
    if (fromOurSession(message))
        Q_EMIT deactivated(message.arguments().at(1).toString());
}

// Also guarantees the two arguments that the callers read. Signals from a session that has been
// replaced fail the comparison of handles.
bool PortalShortcutBackend::fromOurSession(const QDBusMessage &message) const
{
    return m_state == State::bound && message.arguments().size() >= 2
        && pathText(message.arguments().at(0)) == m_session;
}

void PortalShortcutBackend::closeSession()
{
    if (m_session.isEmpty())
        return;
    m_bus.call(QDBusMessage::createMethodCall(service, m_session, sessionInterface,
                                              QStringLiteral("Close")),
               QDBus::NoBlock);
    // Forgetting the handle makes a second call do nothing and stops late signals of the closed
    // session from matching.
    m_session.clear();
}

void PortalShortcutBackend::fail(const QString &reason)
{
    stopAwaitingResponse();
    m_session.clear();
    // Set before the signal, so that a receiver calling setBindings() meets the failed state and
    // starts no new request.
    m_state = State::failed;
    Q_EMIT unavailable(reason);
}

// The counter keeps tokens of this object apart and the random part those of other objects on the
// same connection. Digits, letters and the underscore are all that an object path element allows.
QString PortalShortcutBackend::nextToken()
{
    return QStringLiteral("quenrow%1_%2")
        .arg(++m_tokenCounter)
        .arg(QRandomGenerator::global()->generate());
}

void PortalShortcutBackend::awaitResponse(const QString &requestPath)
{
    // One subscription at a time: when the portal answers with a path of its own, the wait on the
    // predicted path ends here.
    stopAwaitingResponse();
    m_requestPath = requestPath;
    m_bus.connect(service, m_requestPath, requestInterface, QStringLiteral("Response"), this,
                  SLOT(onResponse(QDBusMessage)));
}

void PortalShortcutBackend::stopAwaitingResponse()
{
    if (m_requestPath.isEmpty())
        return;
    m_bus.disconnect(service, m_requestPath, requestInterface, QStringLiteral("Response"), this,
                     SLOT(onResponse(QDBusMessage)));
    m_requestPath.clear();
}

} // namespace quenrow
