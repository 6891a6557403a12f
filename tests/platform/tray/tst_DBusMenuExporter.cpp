/*
 * Puts a DBusMenuExporter on a private session bus and talks to it as a tray host would, over a
 * second connection, so that replies and signals really pass through D-Bus. Each test starts a
 * Fixture, hands the exporter a StatusMenu with setMenu and then looks at the menu through method
 * calls, caught signals or the exporter's own Qt signals. Item ids are given out by the exporter,
 * so tests look them up with itemId after setMenu and do not assume their values; only the root is
 * known to be 0.
 */
#include "DBusHost.h"
#include "PrivateSessionBus.h"
#include "platform/tray/DBusMenuExporter.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace quenrow;

namespace {

using Row = StatusMenuRow;

const QString menuPath = QStringLiteral("/MenuBar");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
// The error name a refused call must carry; Qt's own name for it is QDBusError::InvalidArgs.
const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");

// The menu as the tray shows it during a recording with two events today.
QList<Row> recordingRows(const QString &stopText = QStringLiteral("Stop recording"))
{
    // The tests address these ten rows by position: 5 is "stop", 6 the submenu, 8 "settings" and 9
    // "quit", which also has to stay last. Moving or adding a row means changing those indexes and
    // the expected counts.
    return {Row::disabledText(QStringLiteral("day:today"), QStringLiteral("Today")),
            Row::action(QStringLiteral("event:E1:900"), QStringLiteral("9:00 AM  Standup  ↗")),
            Row::action(QStringLiteral("event:E2:1000"), QStringLiteral("10:00 AM  Retro  ↗")),
            Row::separator(),
            Row::disabledText(QStringLiteral("recording"), QStringLiteral("● Recording · 1:05")),
            Row::action(QStringLiteral("stop"), stopText),
            Row::submenu(QStringLiteral("recent"), QStringLiteral("Recent recordings"),
                         {Row::action(QStringLiteral("meeting:1"), QStringLiteral("Q_A review")),
                          Row::separator(),
                          Row::action(QStringLiteral("revealRecordings"),
                                      QStringLiteral("Reveal in File Manager"))}),
            Row::separator(),
            Row::action(QStringLiteral("settings"), QStringLiteral("Settings…"))
                .withShortcut(Qt::CTRL | Qt::Key_Comma),
            Row::action(QStringLiteral("quit"), QStringLiteral("Quit Quenrow"))
                .withShortcut(Qt::CTRL | Qt::Key_Q)};
}

// Takes the layout out of a GetLayout reply, whose two arguments are the revision and the root
// item. An error reply gives an empty item, so the caller fails on its own comparison of ids or
// child counts.
DBusMenuLayoutItem layoutFrom(const QDBusMessage &reply)
{
    DBusMenuLayoutItem layout;
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2)
        reply.arguments().at(1).value<QDBusArgument>() >> layout;
    return layout;
}

// Qt hands over a nested D-Bus value inside a variant as a QDBusArgument that still has to be read
// out. An item without the property gives an empty shortcut.
DBusMenuShortcut shortcutOf(const DBusMenuLayoutItem &item)
{
    DBusMenuShortcut shortcut;
    const QVariant value = item.properties.value(QStringLiteral("shortcut"));
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> shortcut;
    return shortcut;
}

// "label" of an item, "---" for a separator.
QString shown(const DBusMenuLayoutItem &item)
{
    // Checked first because a separator carries no label and would otherwise show up as an empty
    // string.
    if (item.properties.value(QStringLiteral("type")).toString() == u"separator")
        return QStringLiteral("---");
    return item.properties.value(QStringLiteral("label")).toString();
}

// The exporter on one connection of a private bus, a host on another.
struct Fixture
{
    // Declared first and so destroyed last: the exporter and the host are gone before the bus they
    // are connected to.
    test::PrivateSessionBus bus;
    std::unique_ptr<DBusMenuExporter> exporter;
    std::unique_ptr<test::DBusHost> host;

    // Must succeed before anything else is used, since the exporter and the host do not exist
    // until then. The host finds the exporter by the unique name of its connection, so no service
    // name has to be registered on the bus.
    bool start()
    {
        if (!bus.start())
            return false;
        const QDBusConnection connection = bus.connect();
        exporter = std::make_unique<DBusMenuExporter>(connection, menuPath);
        host = std::make_unique<test::DBusHost>(bus.connect(), connection.baseService());
        return exporter->registerObject();
    }

    // Returns the reply as it came, errors included, so that a test can check a refusal as well as
    // an answer.
    QDBusMessage call(const QString &method, const QVariantList &arguments)
    {
        return host->call(menuPath, menuInterface, method, arguments);
    }

    // The defaults ask for everything: from the root (0), to any depth (-1), with all properties
    // (no names).
    DBusMenuLayoutItem layout(int parent = 0, int depth = -1, const QStringList &names = {})
    {
        return layoutFrom(call(QStringLiteral("GetLayout"), {parent, depth, names}));
    }

    // The argument types have to match the method's D-Bus signature: the data is a variant, hence
    // the QDBusVariant around the 0, and the timestamp is unsigned, hence uint(0).
    QDBusMessage event(int id, const QString &eventId)
    {
        return call(QStringLiteral("Event"),
                    {id, eventId, QVariant::fromValue(QDBusVariant(0)), uint(0)});
    }
};

} // namespace

class TestDBusMenuExporter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class, so a machine without the daemon reports
        // skipped tests and no failures.
        if (!test::PrivateSessionBus::available())
            QSKIP("dbus-daemon is not installed");
    }

    void layoutHoldsEveryRow()
    {
        Fixture f;
        QVERIFY(f.start());
        f.exporter->setMenu(StatusMenu(recordingRows()));

        // Called directly and not through layout(), because the revision in the first argument is
        // checked too.
        const QDBusMessage reply = f.call(QStringLiteral("GetLayout"), {0, -1, QStringList()});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(reply.arguments().first().toUInt(), f.exporter->revision());
        const DBusMenuLayoutItem root = layoutFrom(reply);
        QCOMPARE(root.id, 0);
        // The root announces its children the same way a submenu does.
        QCOMPARE(root.properties.value(QStringLiteral("children-display")).toString(),
                 QStringLiteral("submenu"));

        QStringList labels;
        for (const DBusMenuLayoutItem &item : root.children)
            labels << shown(item);
        QCOMPARE(labels,
                 QStringList({"Today", "9:00 AM  Standup  ↗", "10:00 AM  Retro  ↗", "---",
                              "● Recording · 1:05", "Stop recording", "Recent recordings", "---",
                              "Settings…", "Quit Quenrow"}));

        // Every row keeps its own id, and "enabled" is false exactly on the disabled rows.
        const QList<Row> rows = recordingRows();
        // Collects the ids of all top-level rows, separators included; the set ends up as large as
        // the list only if no two rows share one.
        QSet<int> ids;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const DBusMenuLayoutItem &item = root.children.at(i);
            QVERIFY(item.id > 0);
            ids.insert(item.id);
            // A separator is made without an id of its own, so itemId has nothing to look it up
            // by; for these rows it is enough that the id is positive and no label is sent.
            if (rows.at(i).kind == Row::Kind::separator) {
                QVERIFY(!item.properties.contains(QStringLiteral("label")));
                continue;
            }
            QCOMPARE(item.id, f.exporter->itemId(rows.at(i).id));
            // A missing property reads as false here, so an enabled row has to send "enabled" as
            // true outright, and each of these rows has to send "visible".
            QCOMPARE(item.properties.value(QStringLiteral("enabled")).toBool(), rows.at(i).enabled);
            QCOMPARE(item.properties.value(QStringLiteral("visible")).toBool(), true);
        }
        QCOMPARE(ids.size(), rows.size());

        const DBusMenuLayoutItem &recent = root.children.at(6);
        QCOMPARE(recent.properties.value(QStringLiteral("children-display")).toString(),
                 QStringLiteral("submenu"));
        QStringList recentLabels;
        for (const DBusMenuLayoutItem &item : recent.children)
            recentLabels << shown(item);
        // "_" marks a mnemonic in the protocol: the row's own is doubled.
        QCOMPARE(recentLabels, QStringList({"Q__A review", "---", "Reveal in File Manager"}));
        // The submenu row is told apart by its address. That works because root is const: both
        // references point into the same list, which is not copied on the way.
        for (const DBusMenuLayoutItem &item : root.children) {
            if (&item != &recent)
                QVERIFY(!item.properties.contains(QStringLiteral("children-display")));
        }

        // Shortcuts travel as key names: Qt::CTRL becomes "Control", Key_Q a lower-case "q" and
        // Key_Comma the sign itself. A row without a shortcut leaves the property out.
        QCOMPARE(shortcutOf(root.children.at(9)), DBusMenuShortcut({{"Control", "q"}}));
        QCOMPARE(shortcutOf(root.children.at(8)), DBusMenuShortcut({{"Control", ","}}));
        QVERIFY(!root.children.at(5).properties.contains(QStringLiteral("shortcut")));
    }

    // Checks that GetLayout keeps to the parent, depth and property names it is given, and that
    // the calls for single properties agree with it.
    void layoutOfPartsAndDepths()
    {
        Fixture f;
        QVERIFY(f.start());
        f.exporter->setMenu(StatusMenu(recordingRows()));
        const int recentId = f.exporter->itemId(QStringLiteral("recent"));

        // One level, only the labels asked for.
        const DBusMenuLayoutItem shallow = f.layout(0, 1, {QStringLiteral("label")});
        QCOMPARE(shallow.children.size(), 10);
        for (const DBusMenuLayoutItem &item : shallow.children) {
            // Depth 1 stops below the root's own rows, so even the submenu comes without its
            // children.
            QVERIFY(item.children.isEmpty());
            // Separators have no label and pass with no properties at all; what matters is that
            // nothing unasked for is sent.
            for (const QString &key : item.properties.keys())
                QCOMPARE(key, QStringLiteral("label"));
        }

        // The submenu on its own.
        const DBusMenuLayoutItem recent = f.layout(recentId, -1, {});
        QCOMPARE(recent.id, recentId);
        QCOMPARE(recent.children.size(), 3);
        QCOMPARE(recent.children.first().id, f.exporter->itemId(QStringLiteral("meeting:1")));
        // Depth 0 is the item alone, even though this one has three children.
        QVERIFY(f.layout(recentId, 0, {}).children.isEmpty());

        // Rows as read one by one.
        const QDBusMessage property =
            f.call(QStringLiteral("GetProperty"),
                   {f.exporter->itemId(QStringLiteral("quit")), QStringLiteral("label")});
        QCOMPARE(property.arguments().first().value<QDBusVariant>().variant().toString(),
                 QStringLiteral("Quit Quenrow"));
        // One known id and one unknown: the unknown one is left out of the answer and the call
        // still succeeds. Only a group without a single known id is refused, as a row of
        // unknownIdsAreRefused_data shows.
        const QDBusMessage group = f.call(
            QStringLiteral("GetGroupProperties"),
            {QVariant::fromValue(QList<int> {f.exporter->itemId(QStringLiteral("stop")), 9999}),
             QStringList {QStringLiteral("label")}});
        QCOMPARE(group.type(), QDBusMessage::ReplyMessage);
        DBusMenuItemList items;
        group.arguments().first().value<QDBusArgument>() >> items;
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().id, f.exporter->itemId(QStringLiteral("stop")));
        // The whole map is compared, so any property beyond the requested label would fail here.
        QCOMPARE(items.first().properties,
                 QVariantMap({{QStringLiteral("label"), QStringLiteral("Stop recording")}}));
    }

    // Covers each call that takes an id, alone or in a group. The groups hold unknown ids only,
    // since a group with one known id is answered.
    void unknownIdsAreRefused_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("arguments");
        const QVariant noData = QVariant::fromValue(QDBusVariant(0));
        QTest::newRow("GetLayout") << "GetLayout" << QVariantList {9999, -1, QStringList()};
        QTest::newRow("GetLayout, negative") << "GetLayout" << QVariantList {-5, -1, QStringList()};
        QTest::newRow("GetProperty")
            << "GetProperty" << QVariantList {9999, QStringLiteral("label")};
        // The id is valid here, it is the root; an unknown property name is refused with the same
        // error.
        QTest::newRow("GetProperty, unknown name")
            << "GetProperty" << QVariantList {0, QStringLiteral("no-such-property")};
        QTest::newRow("GetGroupProperties")
            << "GetGroupProperties"
            << QVariantList {QVariant::fromValue(QList<int> {9999}), QStringList()};
        QTest::newRow("Event") << "Event"
                               << QVariantList {9999, QStringLiteral("clicked"), noData, uint(0)};
        QTest::newRow("AboutToShow") << "AboutToShow" << QVariantList {9999};
        QTest::newRow("AboutToShowGroup")
            << "AboutToShowGroup" << QVariantList {QVariant::fromValue(QList<int> {9999, 9998})};
    }

    void unknownIdsAreRefused()
    {
        QFETCH(QString, method);
        QFETCH(QVariantList, arguments);
        Fixture f;
        QVERIFY(f.start());
        f.exporter->setMenu(StatusMenu(recordingRows()));

        const QDBusMessage reply = f.call(method, arguments);
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), invalidArgs);
        // And it keeps answering.
        QCOMPARE(f.layout().children.size(), 10);
    }

    // Sends the events a host would send and watches which of them come out as Qt signals. Clicks
    // name the row by its own text id, such as "stop", and not by the number used on the bus.
    void eventsReachTheRows()
    {
        Fixture f;
        QVERIFY(f.start());
        f.exporter->setMenu(StatusMenu(recordingRows()));
        QSignalSpy triggered(f.exporter.get(), &DBusMenuExporter::triggered);
        // This local name hides the shown() helper for the rest of the test.
        QSignalSpy shown(f.exporter.get(), &DBusMenuExporter::menuAboutToShow);
        QSignalSpy hidden(f.exporter.get(), &DBusMenuExporter::menuAboutToHide);

        // "opened" and "closed" on the root stand for the menu as a whole and turn into
        // menuAboutToShow and menuAboutToHide, once each.
        QCOMPARE(f.event(0, QStringLiteral("opened")).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(hidden.size(), 0);
        QCOMPARE(
            f.event(f.exporter->itemId(QStringLiteral("stop")), QStringLiteral("clicked")).type(),
            QDBusMessage::ReplyMessage);
        // A disabled row, a submenu, a hover and an unknown id choose nothing.
        f.event(f.exporter->itemId(QStringLiteral("recording")), QStringLiteral("clicked"));
        f.event(f.exporter->itemId(QStringLiteral("recent")), QStringLiteral("clicked"));
        f.event(f.exporter->itemId(QStringLiteral("quit")), QStringLiteral("hovered"));
        QCOMPARE(f.event(4242, QStringLiteral("clicked")).errorName(), invalidArgs);
        QCOMPARE(f.event(0, QStringLiteral("closed")).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(hidden.size(), 1);

        // A group: the known event acts, the unknown id comes back.
        DBusMenuEventList group {{f.exporter->itemId(QStringLiteral("meeting:1")),
                                  QStringLiteral("clicked"), QDBusVariant(0), 0},
                                 {777, QStringLiteral("clicked"), QDBusVariant(0), 0}};
        // The reply to EventGroup lists the ids that were not found, here just 777, while the
        // click on "meeting:1" in the same group still takes effect.
        const QDBusMessage reply =
            f.call(QStringLiteral("EventGroup"), {QVariant::fromValue(group)});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(qdbus_cast<QList<int>>(reply.arguments().first()), QList<int>({777}));

        // Waits, as the signal may come later than the reply to the event. Of all the events sent,
        // two count as a choice, and their order shows that none of the ignored ones came between
        // them.
        QTRY_COMPARE(triggered.size(), 2);
        QCOMPARE(triggered.at(0).first().toString(), QStringLiteral("stop"));
        QCOMPARE(triggered.at(1).first().toString(), QStringLiteral("meeting:1"));
        QCOMPARE(shown.size(), 1);

        const QDBusMessage aboutToShow = f.call(QStringLiteral("AboutToShow"), {0});
        // False tells the host that the layout it already has is still good and need not be
        // fetched again.
        QCOMPARE(aboutToShow.arguments(), QVariantList({false}));
    }

    // Walks one exporter through a series of menus: the same again, a changed text, a lost
    // shortcut, then an added row. The first three keep the structure and may send only property
    // updates; the last needs a new layout.
    void sameStructureSendsOnlyChangedRows()
    {
        Fixture f;
        QVERIFY(f.start());
        f.exporter->setMenu(StatusMenu(recordingRows()));
        // Listening has to start before the next setMenu, or the signals that call sends would be
        // missed.
        QVERIFY(f.host->listen(menuPath, menuInterface, QStringLiteral("ItemsPropertiesUpdated")));
        QVERIFY(f.host->listen(menuPath, menuInterface, QStringLiteral("LayoutUpdated")));
        const QDBusMessage before = f.call(QStringLiteral("GetLayout"), {0, -1, QStringList()});
        const uint revision = before.arguments().first().toUInt();
        const int stopId = f.exporter->itemId(QStringLiteral("stop"));

        // The same menu again changes nothing; one row's text sends that row only.
        f.exporter->setMenu(StatusMenu(recordingRows()));
        f.exporter->setMenu(StatusMenu(recordingRows(QStringLiteral("Stop recording (1:06)"))));
        // Signals arrive in the order they were sent. Had the unchanged menu caused one, it would
        // be the first caught, and the checks on the single "stop" row below would fail.
        QTRY_COMPARE(f.host->count(QStringLiteral("ItemsPropertiesUpdated")), 1);
        const QDBusMessage update =
            f.host->caught(QStringLiteral("ItemsPropertiesUpdated")).first();
        DBusMenuItemList updated;
        // The signal has two lists: items with their new values, and items with the names of
        // properties they no longer have.
        update.arguments().at(0).value<QDBusArgument>() >> updated;
        DBusMenuItemKeysList removed;
        update.arguments().at(1).value<QDBusArgument>() >> removed;
        QCOMPARE(updated.size(), 1);
        QCOMPARE(updated.first().id, stopId);
        QCOMPARE(updated.first().properties.value(QStringLiteral("label")).toString(),
                 QStringLiteral("Stop recording (1:06)"));
        QVERIFY(removed.isEmpty());

        // A shortcut that goes is named as removed.
        QList<Row> withoutShortcut = recordingRows(QStringLiteral("Stop recording (1:06)"));
        // The last row is "quit", the one with Ctrl+Q. The changed "stop" text is kept, so the
        // shortcut is the only difference from the menu before.
        withoutShortcut.last().shortcut.reset();
        f.exporter->setMenu(StatusMenu(withoutShortcut));
        QTRY_COMPARE(f.host->count(QStringLiteral("ItemsPropertiesUpdated")), 2);
        f.host->caught(QStringLiteral("ItemsPropertiesUpdated"))
                .last()
                .arguments()
                .at(1)
                .value<QDBusArgument>()
            >> removed;
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().id, f.exporter->itemId(QStringLiteral("quit")));
        QCOMPARE(removed.first().properties, QStringList({QStringLiteral("shortcut")}));

        // A row more is a new layout; its signal, sent after the updates, is the first.
        QList<Row> longer = withoutShortcut;
        // Goes in between "stop" (5) and the submenu, so the rows behind it move on by one while
        // those before it stay.
        longer.insert(6, Row::action(QStringLiteral("retry"), QStringLiteral("Retry")));
        f.exporter->setMenu(StatusMenu(longer));
        QTRY_COMPARE(f.host->count(QStringLiteral("LayoutUpdated")), 1);
        const QDBusMessage layoutUpdated = f.host->caught(QStringLiteral("LayoutUpdated")).first();
        // The revision must grow, as a host uses it to tell a new layout from the one it holds.
        // Parent 0 in the next argument means that the whole menu has changed.
        QVERIFY(layoutUpdated.arguments().at(0).toUInt() > revision);
        QCOMPARE(layoutUpdated.arguments().at(1).toInt(), 0);
        // Still the two from before: the added row is announced by the layout signal and not by a
        // property update as well.
        QCOMPARE(f.host->count(QStringLiteral("ItemsPropertiesUpdated")), 2);

        // Rows that stayed keep their ids; the new one has its own.
        const DBusMenuLayoutItem after = f.layout();
        QCOMPARE(after.children.size(), 11);
        QCOMPARE(after.children.at(5).id, stopId);
        QCOMPARE(shown(after.children.at(6)), QStringLiteral("Retry"));
        QVERIFY(after.children.at(6).id > 0);
        QVERIFY(!before.arguments().isEmpty());
        // Taken from the reply fetched before any change, so the new row's id is compared with the
        // ids of the original top-level rows.
        const DBusMenuLayoutItem first = layoutFrom(before);
        for (const DBusMenuLayoutItem &item : first.children)
            QVERIFY(item.id != after.children.at(6).id);
    }

    // Event titles come from outside and may hold anything; each row gives a text and the label
    // that must reach the host.
    void outsideTextIsMadeSafe_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        // Every underscore is doubled by itself: the single one becomes two and the pair becomes
        // four.
        QTest::newRow("mnemonic marker") << "Q_A__review"
                                         << "Q__A____review";
        // Three breaks become three spaces: the "\r\n" counts as one, and the Unicode line
        // separator U+2028 is a break too.
        QTest::newRow("line breaks") << "Standup\nwith\r\nteam\u2028now"
                                     << "Standup with team now";
        // Half of a surrogate pair has no valid UTF-8 form, so U+FFFD takes its place and the
        // letters around it stay.
        QTest::newRow("lone high surrogate") << QStringLiteral("a") + QChar(0xD800)
                + QStringLiteral("b") << QStringLiteral("a\uFFFDb");
        QTest::newRow("lone low surrogate at the end")
            << QStringLiteral("ab") + QChar(0xDC00) << QStringLiteral("ab\uFFFD");
        // The emoji is two UTF-16 units that belong together, so replacing surrogates one by one
        // would spoil it.
        QTest::newRow("pair kept") << QStringLiteral("🎉 Launch") << QStringLiteral("🎉 Launch");
        QTest::newRow("markup stays text") << "<b>Board</b> &amp;"
                                           << "<b>Board</b> &amp;";
    }

    void outsideTextIsMadeSafe()
    {
        QFETCH(QString, text);
        QFETCH(QString, label);
        Fixture f;
        QVERIFY(f.start());
        f.exporter->setMenu(StatusMenu({Row::action(QStringLiteral("event:x"), text)}));
        // The whole reply would be lost to invalid UTF-8.
        const DBusMenuLayoutItem root = f.layout();
        // Shows that the reply arrived at all: a lost one would give an empty layout without
        // children.
        QCOMPARE(root.children.size(), 1);
        QCOMPARE(shown(root.children.first()), label);
    }
};

QTEST_GUILESS_MAIN(TestDBusMenuExporter)
#include "tst_DBusMenuExporter.moc"
