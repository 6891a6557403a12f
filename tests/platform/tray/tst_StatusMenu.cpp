/*
 * Checks the status menu's data model and its title text as plain values, with no tray or window
 * involved. One half builds menus from a fixed list of rows, edits a copy and asks whether the two
 * still count as the same structure, then whether they are equal; it also looks rows up by id. The
 * other half feeds strings to the StatusMenuTitle functions and compares the title and tooltip
 * they return. Most tests are table driven: the function ending in _data fills the columns, and
 * the one without the suffix runs once per row, fetching the columns by the same names.
 */
#include "platform/tray/StatusMenu.h"
#include "platform/tray/StatusMenuTitle.h"

#include <QTest>

#include <functional>

using namespace quenrow;

namespace {

using Row = StatusMenuRow;
using Edit = std::function<void(QList<Row> &)>;

// The edits in the tests below address these rows by position: 1 is the event, 3 the submenu and 4
// the quit row, the one with a shortcut. Moving a row here means renumbering them.
QList<Row> sampleRows()
{
    return {
        Row::disabledText(QStringLiteral("day:today"), QStringLiteral("Today")),
        Row::action(QStringLiteral("event:A:1"), QStringLiteral("9:30 AM  Standup  ↗")),
        Row::separator(),
        Row::submenu(QStringLiteral("recent"), QStringLiteral("Recent recordings"),
                     {Row::action(QStringLiteral("meeting:1"), QStringLiteral("Retro")),
                      Row::separator(),
                      Row::action(QStringLiteral("reveal"), QStringLiteral("Reveal"))}),
        Row::action(QStringLiteral("quit"), QStringLiteral("Quit Quenrow"))
            .withShortcut(Qt::CTRL | Qt::Key_Q),
    };
}

} // namespace

// The macro specialises a Qt template, so it has to stay at global scope, after the unnamed
// namespace that defines Edit. It lets a test table carry functions as a column.
Q_DECLARE_METATYPE(Edit)

class TestStatusMenu : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void structureIsKindsAndIdsInOrder_data()
    {
        // An edit marked true may touch only what a row shows; one marked false changes the
        // number, ids or kinds of rows, at the top or inside a submenu.
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<bool>("sameStructure");
        QTest::newRow("nothing changed") << Edit([](QList<Row> &) {}) << true;
        QTest::newRow("a text") << Edit([](QList<Row> &rows) { rows[1].text = "9:31 AM"; }) << true;
        QTest::newRow("enabled, tooltip, shortcut") << Edit([](QList<Row> &rows) {
            rows[1].enabled = false;
            rows[1].toolTip = "why";
            rows[4].shortcut.reset();
        }) << true;
        QTest::newRow("a submenu row's text")
            << Edit([](QList<Row> &rows) { rows[3].rows[0].text = "Retro (2)"; }) << true;
        QTest::newRow("one row more")
            << Edit([](QList<Row> &rows) { rows.append(Row::separator()); }) << false;
        QTest::newRow("one row less") << Edit([](QList<Row> &rows) { rows.removeLast(); }) << false;
        QTest::newRow("an id") << Edit([](QList<Row> &rows) { rows[1].id = "event:B:1"; }) << false;
        // The id stays "event:A:1" here, so a comparison by ids alone would wrongly find the
        // structure unchanged.
        QTest::newRow("a kind, same id")
            << Edit([](QList<Row> &rows) { rows[1].kind = Row::Kind::text; }) << false;
        QTest::newRow("a row more in the submenu")
            << Edit([](QList<Row> &rows) { rows[3].rows.prepend(Row::action("meeting:2", "x")); })
            << false;
    }

    void structureIsKindsAndIdsInOrder()
    {
        QFETCH(Edit, edit);
        QFETCH(bool, sameStructure);
        // Both menus start from fresh, equal row lists and the edit touches only the second, so
        // whatever differs comes from the edit.
        const StatusMenu shown(sampleRows());
        QList<Row> rows = sampleRows();
        edit(rows);
        const StatusMenu next(rows);
        QCOMPARE(next.hasSameStructure(shown), sameStructure);
        // Asked both ways round: with one row more, a comparison that walked only the shorter list
        // would find no difference from one side.
        QCOMPARE(shown.hasSameStructure(next), sameStructure);
        // Equality sees every field.
        QCOMPARE(next == shown, QTest::currentDataTag() == QByteArray("nothing changed"));
    }

    void findLooksIntoSubmenus()
    {
        const StatusMenu menu(sampleRows());
        // This row sits inside the "recent" submenu, so a search of the top level alone would miss
        // it. The pointer is checked before the next line reads through it.
        QVERIFY(menu.find(QStringLiteral("reveal")));
        QCOMPARE(menu.find(QStringLiteral("reveal"))->text, QStringLiteral("Reveal"));
        QVERIFY(!menu.find(QStringLiteral("absent")));
        // Separators have no id to find.
        QVERIFY(!menu.find(QString()));
    }

    void titleFollowsThePreference_data()
    {
        QTest::addColumn<QString>("displayString");
        QTest::addColumn<bool>("showMenuBarText");
        QTest::addColumn<QString>("title");
        // A title that is shown gets one leading space, while an empty one stays empty: the space
        // belongs to the text and is not added alone.
        QTest::newRow("on, countdown") << "5m • Standup" << true << " 5m • Standup";
        QTest::newRow("on, no calendar")
            << "⚠︎ No calendar set up" << true << " ⚠︎ No calendar set up";
        QTest::newRow("on, empty") << "" << true << "";
        QTest::newRow("off") << "5m • Standup" << false << "";
    }

    void titleFollowsThePreference()
    {
        QFETCH(QString, displayString);
        QFETCH(bool, showMenuBarText);
        QFETCH(QString, title);
        QCOMPARE(StatusMenuTitle::text(displayString, showMenuBarText), title);
    }

    void toolTipLeadsWithTheTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("toolTip");
        // The title's leading space is dropped in the tooltip, and the extra lines follow, joined
        // by line breaks.
        QTest::newRow("title and a failure")
            << " 5m • Standup" << QStringList {"Recording did not start — x"}
            << "5m • Standup\nRecording did not start — x";
        // With an empty title the application's name takes the first line, so the tooltip is not
        // blank.
        QTest::newRow("empty title") << "" << QStringList() << "Quenrow";
        QTest::newRow("empty title and a line") << "" << QStringList {"Recording did not start — x"}
                                                << "Quenrow\nRecording did not start — x";
        // Outside text cannot add lines of its own.
        QTest::newRow("breaks in title and line")
            << " 5m • Stand\nup" << QStringList {"did\r\nnot\tstart\u2028x"}
            << "5m • Stand up\ndid not start x";
    }

    void toolTipLeadsWithTheTitle()
    {
        QFETCH(QString, title);
        QFETCH(QStringList, lines);
        QFETCH(QString, toolTip);
        QCOMPARE(StatusMenuTitle::toolTip(title, lines), toolTip);
    }
};

// Only strings and value types are tested, so the guiless main, which starts a core application
// and needs no display, is enough.
QTEST_GUILESS_MAIN(TestStatusMenu)
#include "tst_StatusMenu.moc"
