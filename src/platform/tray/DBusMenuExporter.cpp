/*
 * Publishes a StatusMenu on D-Bus for the host that draws it. setMenu either updates the rows in
 * place and announces the changed properties, or rebuilds the tree and announces a new layout
 * revision. Nodes are stored flat by id with lists of child ids, 0 being the root, and m_order
 * keeps the other ids depth first so that a new menu can be walked beside them. The host's queries
 * read these nodes, and its events return through handleEvent as signals. Nothing is reachable on
 * the bus until registerObject succeeds.
 */
#include "platform/tray/DBusMenuExporter.h"

#include "base/Logging.h"
#include "platform/tray/StatusMenuTitle.h"

#include <QDBusError>

QUENROW_LOGGING_CATEGORY(lcDBusMenu, "DBusMenu")

namespace quenrow {

namespace {

const QString labelKey = QStringLiteral("label");
const QString enabledKey = QStringLiteral("enabled");
const QString visibleKey = QStringLiteral("visible");
const QString typeKey = QStringLiteral("type");
const QString childrenDisplayKey = QStringLiteral("children-display");
const QString shortcutKey = QStringLiteral("shortcut");

// The key as the protocol names it: a printable character as itself (letters
// in lower case), other keys by their X key names.
QString keyName(Qt::Key key)
{
    // Qt's codes for these keys are their ASCII codes, so Key_A becomes "A" and then "a". Space is
    // left to the switch, where it gets a name.
    if (key > Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return QString(QChar(char16_t(key))).toLower();
    // The function key codes are consecutive: Key_F5 lies 4 past Key_F1 and gives "F5".
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    switch (key) {
    case Qt::Key_Space:
        return QStringLiteral("space");
    case Qt::Key_Return:
        return QStringLiteral("Return");
    case Qt::Key_Enter:
        return QStringLiteral("KP_Enter");
    case Qt::Key_Escape:
        return QStringLiteral("Escape");
    case Qt::Key_Tab:
        return QStringLiteral("Tab");
    case Qt::Key_Backspace:
        return QStringLiteral("BackSpace");
    case Qt::Key_Delete:
        return QStringLiteral("Delete");
    case Qt::Key_Left:
        return QStringLiteral("Left");
    case Qt::Key_Right:
        return QStringLiteral("Right");
    case Qt::Key_Up:
        return QStringLiteral("Up");
    case Qt::Key_Down:
        return QStringLiteral("Down");
    default:
        // An empty name makes rowProperties leave the shortcut out.
        return QString();
    }
}

// Builds the full property map of one row. A property that does not apply is absent instead of set
// to a default, and updateRows relies on this to find the ones a row has lost.
QVariantMap rowProperties(const StatusMenuRow &row)
{
    QVariantMap properties {{visibleKey, true}};
    if (row.kind == StatusMenuRow::Kind::separator) {
        properties.insert(typeKey, QStringLiteral("separator"));
        return properties;
    }
    properties.insert(labelKey, DBusMenuExporter::label(row.text));
    properties.insert(enabledKey, row.enabled);
    if (row.kind == StatusMenuRow::Kind::submenu)
        properties.insert(childrenDisplayKey, QStringLiteral("submenu"));
    if (row.shortcut && !keyName(row.shortcut->key()).isEmpty())
        properties.insert(shortcutKey,
                          QVariant::fromValue(DBusMenuExporter::shortcut(*row.shortcut)));
    return properties;
}

QVariantMap filtered(const QVariantMap &properties, const QStringList &names)
{
    // An empty list of names asks for all properties.
    if (names.isEmpty())
        return properties;
    QVariantMap kept;
    for (const QString &name : names) {
        const auto found = properties.constFind(name);
        if (found != properties.cend())
            kept.insert(name, *found);
    }
    return kept;
}

} // namespace

DBusMenuExporter::DBusMenuExporter(const QDBusConnection &bus, const QString &path, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_path(path)
{
    // Qt can only send custom types it knows, so they are registered before the object is exported
    // or emits anything.
    registerDBusMenuTypes();
    // With a root in place, a host that asks before the first setMenu gets an empty menu instead
    // of an error.
    m_nodes.insert(0, Node {});
}

DBusMenuExporter::~DBusMenuExporter()
{
    if (m_registered)
        m_bus.unregisterObject(m_path);
}

bool DBusMenuExporter::registerObject()
{
    // Remembered so that the destructor does not unregister a path this object failed to take.
    m_registered = m_bus.registerObject(m_path, this,
                                        QDBusConnection::ExportScriptableContents
                                            | QDBusConnection::ExportAllProperties);
    return m_registered;
}

int DBusMenuExporter::itemId(const QString &rowId) const
{
    // 0 is the root's id, so a row that is not in the menu gives -1.
    return m_idsByRow.value(rowId, -1);
}

QString DBusMenuExporter::label(const QString &text)
{
    // A single underscore would mark the next letter as an access key, so "my_file" is sent as
    // "my__file".
    return StatusMenuTitle::wellFormed(StatusMenuTitle::singleLine(text))
        .replace(u'_', QStringLiteral("__"));
}

DBusMenuShortcut DBusMenuExporter::shortcut(QKeyCombination combination)
{
    // Modifiers come first, in a fixed order, and the key last: Ctrl+Shift+S gives Control, Shift,
    // s.
    QStringList keys;
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    if (modifiers & Qt::ControlModifier)
        keys << QStringLiteral("Control");
    if (modifiers & Qt::AltModifier)
        keys << QStringLiteral("Alt");
    if (modifiers & Qt::ShiftModifier)
        keys << QStringLiteral("Shift");
    if (modifiers & Qt::MetaModifier)
        keys << QStringLiteral("Super");
    keys << keyName(combination.key());
    return {keys};
}

void DBusMenuExporter::setMenu(const StatusMenu &menu)
{
    // updateRows pairs rows with ids purely by position, so it may run only when both menus have
    // the same structure. Otherwise it would update the wrong items or read past the end of
    // m_order.
    if (menu.hasSameStructure(m_shown)) {
        DBusMenuItemList updated;
        DBusMenuItemKeysList removed;
        qsizetype position = 0;
        updateRows(menu.rows(), position, updated, removed);
        m_shown = menu;
        if (!updated.isEmpty() || !removed.isEmpty())
            Q_EMIT ItemsPropertiesUpdated(updated, removed);
        return;
    }
    rebuild(menu);
    m_shown = menu;
    // The tree and the revision are both new before the signal goes out, so a host that answers it
    // with GetLayout reads the matching state. The 0 in the signal names the root: the whole
    // layout is to be fetched again.
    ++m_revision;
    Q_EMIT LayoutUpdated(m_revision, 0);
}

void DBusMenuExporter::rebuild(const StatusMenu &menu)
{
    // The old ids become a pool that addNode draws from, so a row with the same row id keeps its
    // number across a rebuild and an event the host sent for it still finds it.
    QHash<QString, int> unusedIds = m_idsByRow;
    m_nodes.clear();
    m_order.clear();
    m_idsByRow.clear();
    Node root;
    for (const StatusMenuRow &row : menu.rows())
        root.children.append(addNode(row, unusedIds));
    m_nodes.insert(0, root);
}

int DBusMenuExporter::addNode(const StatusMenuRow &row, QHash<QString, int> &unusedIds)
{
    const bool named = row.kind != StatusMenuRow::Kind::separator && !row.id.isEmpty();
    // take() gives 0 for a name not in the pool, which is free to mean "no id yet" because 0
    // belongs to the root. It also removes the entry, so a second row with the same row id gets a
    // new number instead of sharing one.
    int id = named ? unusedIds.take(row.id) : 0;
    if (id == 0)
        id = m_nextId++;
    // Among rows with the same row id the first keeps the entry, and itemId() answers with that
    // one.
    if (named && !m_idsByRow.contains(row.id))
        m_idsByRow.insert(row.id, id);
    // Appended before the children are visited: a submenu A holding B, followed by C, gives A, B,
    // C. updateRows reads the ids in this same order.
    m_order.append(id);
    Node node;
    node.row = row;
    // The children are reached through node.children. updateRows strips them from the new row as
    // well, so a change in a child does not make its parent look changed.
    node.row.rows.clear();
    for (const StatusMenuRow &child : row.rows)
        node.children.append(addNode(child, unusedIds));
    m_nodes.insert(id, node);
    return id;
}

void DBusMenuExporter::updateRows(const QList<StatusMenuRow> &rows, qsizetype &position,
                                  DBusMenuItemList &updated, DBusMenuItemKeysList &removed)
{
    for (const StatusMenuRow &row : rows) {
        // The position is shared by the whole recursion and moves on by one for each row, so after
        // a submenu's children it points at the row that follows them.
        const int id = m_order.at(position++);
        Node &node = m_nodes[id];
        StatusMenuRow flat = row;
        flat.rows.clear();
        if (!(flat == node.row)) {
            const QVariantMap before = rowProperties(node.row);
            const QVariantMap after = rowProperties(flat);
            QStringList gone;
            // Collects the properties the row no longer has, such as the shortcut of a row that
            // lost it. The new map alone would not tell the host to drop them.
            for (auto it = before.cbegin(); it != before.cend(); ++it) {
                if (!after.contains(it.key()))
                    gone.append(it.key());
            }
            // Rows can differ in something no property shows, for example a shortcut whose key has
            // no name here. Nothing is sent then, but the stored row is still replaced.
            if (before != after)
                updated.append({id, after});
            if (!gone.isEmpty())
                removed.append({id, gone});
            node.row = flat;
        }
        updateRows(row.rows, position, updated, removed);
    }
}

QVariantMap DBusMenuExporter::properties(int id, const QStringList &names) const
{
    // The root has no row of its own, so its one property is given here.
    if (id == 0)
        return filtered({{childrenDisplayKey, QStringLiteral("submenu")}}, names);
    return filtered(rowProperties(m_nodes.value(id).row), names);
}

DBusMenuLayoutItem DBusMenuExporter::layout(int id, int depth, const QStringList &names) const
{
    DBusMenuLayoutItem item {id, properties(id, names), {}};
    if (depth == 0)
        return item;
    // A depth of 1 reaches the children and stops there, as they are called with 0. A negative
    // depth is passed on as -1 and never reaches 0, so it takes in the whole subtree.
    for (const int child : m_nodes.value(id).children)
        item.children.append(layout(child, depth < 0 ? -1 : depth - 1, names));
    return item;
}

void DBusMenuExporter::invalidId(int id)
{
    qCDebug(lcDBusMenu) << "a call named no menu item:" << id;
    // An error reply needs a D-Bus call to answer, so a direct call from C++ is only logged.
    if (calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No menu item with id %1").arg(id));
}

uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                                 DBusMenuLayoutItem &layoutItem)
{
    if (!m_nodes.contains(parentId)) {
        invalidId(parentId);
        return 0;
    }
    layoutItem = layout(parentId, recursionDepth, propertyNames);
    return m_revision;
}

DBusMenuItemList DBusMenuExporter::GetGroupProperties(const QList<int> &ids,
                                                      const QStringList &propertyNames)
{
    // Ids of a layout the host has not fetched yet are left out, as in the other
    // group calls; only a request naming no item of ours is refused.
    DBusMenuItemList items;
    for (const int id : ids) {
        if (m_nodes.contains(id))
            items.append({id, properties(id, propertyNames)});
    }
    if (items.isEmpty() && !ids.isEmpty())
        invalidId(ids.first());
    return items;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString &name)
{
    if (!m_nodes.contains(id)) {
        invalidId(id);
        return QDBusVariant(QString());
    }
    const QVariantMap all = properties(id, {});
    const auto found = all.constFind(name);
    if (found == all.cend()) {
        sendErrorReply(QDBusError::InvalidArgs,
                       QStringLiteral("Menu item %1 has no property %2").arg(id).arg(name));
        return QDBusVariant(QString());
    }
    return QDBusVariant(*found);
}

// Returns false only for an unknown id, which the callers report. An event that has no effect,
// such as a click on a disabled row, still returns true.
bool DBusMenuExporter::handleEvent(int id, const QString &eventId)
{
    if (!m_nodes.contains(id))
        return false;
    // Only the root's events announce the menu opening and closing. Those of a submenu are
    // accepted without a signal.
    if (id == 0) {
        if (eventId == u"opened")
            Q_EMIT menuAboutToShow();
        else if (eventId == u"closed")
            Q_EMIT menuAboutToHide();
        return true;
    }
    const StatusMenuRow &row = m_nodes[id].row;
    const bool choosable =
        row.kind == StatusMenuRow::Kind::action || row.kind == StatusMenuRow::Kind::text;
    // The queued call carries a copy of the row id, because a setMenu in between may remove the
    // node that row refers to.
    if (eventId == u"clicked" && choosable && row.enabled) {
        // After the reply: whatever the row does (a new menu, quitting) comes
        // once the host has its answer.
        QMetaObject::invokeMethod(
            this, [this, rowId = row.id] { Q_EMIT triggered(rowId); }, Qt::QueuedConnection);
    }
    return true;
}

void DBusMenuExporter::Event(int id, const QString &eventId, const QDBusVariant &data,
                             uint timestamp)
{
    Q_UNUSED(data);
    Q_UNUSED(timestamp);
    if (!handleEvent(id, eventId))
        invalidId(id);
}

QList<int> DBusMenuExporter::EventGroup(const DBusMenuEventList &events)
{
    QList<int> idErrors;
    for (const DBusMenuEvent &event : events) {
        if (!handleEvent(event.id, event.eventId))
            idErrors.append(event.id);
    }
    // With three events and one unknown id, the other two take effect and the unknown id is
    // returned. Only when every id is unknown does the whole call fail.
    if (!events.isEmpty() && idErrors.size() == events.size())
        invalidId(idErrors.first());
    return idErrors;
}

bool DBusMenuExporter::AboutToShow(int id)
{
    // The menu is always current: nothing to update before it shows.
    if (!m_nodes.contains(id))
        invalidId(id);
    return false;
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    for (const int id : ids) {
        if (!m_nodes.contains(id))
            idErrors.append(id);
    }
    // The same rule as in EventGroup: unknown ids are listed, and the call fails only if it names
    // no known item.
    if (!ids.isEmpty() && idErrors.size() == ids.size())
        invalidId(idErrors.first());
    // The returned list would name items needing an update before they show, and there are none.
    return {};
}

} // namespace quenrow
