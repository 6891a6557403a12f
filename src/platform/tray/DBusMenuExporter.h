#pragma once

#include "platform/tray/DBusMenuTypes.h"
#include "platform/tray/StatusMenu.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QObject>

namespace quenrow {

// Serves a StatusMenu on the session bus as com.canonical.dbusmenu, so that the
// desktop's tray host draws the menu itself. Item ids are numbers kept for each
// row id while the row exists; a menu of the same structure as the shown one
// only sends the changed rows' properties, so an open menu stays open.
// Main thread only.
class DBusMenuExporter : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    DBusMenuExporter(const QDBusConnection &bus, const QString &path, QObject *parent = nullptr);
    ~DBusMenuExporter() override;

    // Exports the object at the path; false when the path is taken.
    bool registerObject();
    void setMenu(const StatusMenu &menu);

    uint revision() const { return m_revision; }
    // The item id of the row with this id; -1 when the menu has none.
    int itemId(const QString &rowId) const;

    // A menu label: one line of well-formed text, "_" doubled (the protocol's
    // mnemonic marker).
    static QString label(const QString &text);
    // [["Control", "q"]] for Ctrl+Q.
    static DBusMenuShortcut shortcut(QKeyCombination combination);

    uint version() const { return 3; }
    QString status() const { return QStringLiteral("normal"); }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QStringList iconThemePath() const { return {}; }

public Q_SLOTS:
    // The protocol's methods; typedefs are spelled out, as QtDBus matches type names.
    Q_SCRIPTABLE uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                                quenrow::DBusMenuLayoutItem &layout);
    Q_SCRIPTABLE QList<quenrow::DBusMenuItem> GetGroupProperties(const QList<int> &ids,
                                                                 const QStringList &propertyNames);
    Q_SCRIPTABLE QDBusVariant GetProperty(int id, const QString &name);
    Q_SCRIPTABLE void Event(int id, const QString &eventId, const QDBusVariant &data,
                            uint timestamp);
    Q_SCRIPTABLE QList<int> EventGroup(const QList<quenrow::DBusMenuEvent> &events);
    Q_SCRIPTABLE bool AboutToShow(int id);
    Q_SCRIPTABLE QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors);

Q_SIGNALS:
    Q_SCRIPTABLE void ItemsPropertiesUpdated(const QList<quenrow::DBusMenuItem> &updatedProps,
                                             const QList<quenrow::DBusMenuItemKeys> &removedProps);
    Q_SCRIPTABLE void LayoutUpdated(uint revision, int parent);
    Q_SCRIPTABLE void ItemActivationRequested(int id, uint timestamp);

    // The user chose the row with this id.
    void triggered(const QString &rowId);
    // The top menu opened or closed.
    void menuAboutToShow();
    void menuAboutToHide();

private:
    struct Node
    {
        StatusMenuRow row; // without its submenu rows: those are children
        QList<int> children;
    };

    void rebuild(const StatusMenu &menu);
    // The row and its submenu's rows; returns the row's item id.
    int addNode(const StatusMenuRow &row, QHash<QString, int> &unusedIds);
    void updateRows(const QList<StatusMenuRow> &rows, qsizetype &position,
                    DBusMenuItemList &updated, DBusMenuItemKeysList &removed);
    QVariantMap properties(int id, const QStringList &names) const;
    DBusMenuLayoutItem layout(int id, int depth, const QStringList &names) const;
    // Acts on one event; false when no item has the id.
    bool handleEvent(int id, const QString &eventId);
    void invalidId(int id);

    QDBusConnection m_bus;
    QString m_path;
    bool m_registered = false;
    uint m_revision = 1;
    int m_nextId = 1;
    StatusMenu m_shown;
    QHash<int, Node> m_nodes; // 0 is the menu itself
    QList<int> m_order; // every item but the menu, depth first
    QHash<QString, int> m_idsByRow;
};

} // namespace quenrow
