/*
 * Drives the status item built on QSystemTrayIcon and checks the QMenu, icon and tooltip it
 * produces. Each test creates its own item, hands it rows, a title or an icon name, and reads the
 * result back through menu() and trayIcon(). The central rule is how setMenu treats an existing
 * menu: rows of the same structure are updated on the same QAction objects, while any other
 * structure gets new actions inside the same QMenu. Triggering an action must come back as the
 * item's triggered signal with the row's id. The remaining tests cover text escaping, shortcuts
 * that are shown but not active, and an icon that follows the palette.
 */
#include "platform/tray/ui/QtStatusItem.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <memory>
#include <vector>

using namespace quenrow;

namespace {

using Row = StatusMenuRow;

// Twelve rows as the status menu has them while recording, one a submenu.
QList<Row> twelveRows()
{
    // The tests use these positions: 0 the day, 1 to 4 the events, 5 a separator, 6 the recording
    // text, 7 stop, 8 the submenu, 9 settings, 10 a separator, 11 quit.
    QList<Row> rows {Row::disabledText(QStringLiteral("day:today"), QStringLiteral("Today"))};
    // For i = 2 this gives the id "event:E2:900" and a text that starts "9:12 AM  Meeting 2", so
    // ids and texts both differ between the four rows.
    for (int i = 0; i < 4; ++i)
        rows.append(Row::action(QStringLiteral("event:E%1:900").arg(i),
                                QStringLiteral("9:%1 AM  Meeting %2  ↗").arg(10 + i).arg(i)));
    rows.append(Row::separator());
    rows.append(Row::disabledText(QStringLiteral("recording"),
                                  QStringLiteral("● Recording · 62:05 · Mic ████▁▁▁▁")));
    rows.append(Row::action(QStringLiteral("stop"), QStringLiteral("Stop recording"))
                    .withShortcut(Qt::CTRL | Qt::Key_S));
    rows.append(Row::submenu(
        QStringLiteral("recent"), QStringLiteral("Recent recordings"),
        {Row::action(QStringLiteral("meeting:1"), QStringLiteral("12/17/26, 9:00 AM — Retro")),
         Row::separator(),
         Row::action(QStringLiteral("revealRecordings"),
                     QStringLiteral("Reveal in File Manager"))}));
    rows.append(Row::action(QStringLiteral("settings"), QStringLiteral("Settings…")));
    rows.append(Row::separator());
    rows.append(Row::action(QStringLiteral("quit"), QStringLiteral("Quit Quenrow"))
                    .withShortcut(Qt::CTRL | Qt::Key_Q));
    return rows;
}

// Walks the menu depth first, putting a submenu's actions right after the action that opens it.
// For the twelve rows, positions 0 to 8 match the row list, 9 to 11 are the submenu's own rows and
// settings moves to 12, which makes fifteen actions.
QList<QAction *> allActions(QMenu &menu)
{
    QList<QAction *> actions;
    for (QAction *action : menu.actions()) {
        actions.append(action);
        if (QMenu *submenu = action->menu<QMenu *>())
            actions += allActions(*submenu);
    }
    return actions;
}

// A window of the test that keeps the keys it gets.
class KeyWindow : public QWidget
{
public:
    // Key combinations in the order they arrived. A key that a shortcut had consumed would be
    // missing from here.
    QList<QKeyCombination> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override { keys.append(event->keyCombination()); }
};

// For a person to look at: the icon at the usual tray sizes on a panel strip,
// enlarged so each pixel shows, written to $QUENROW_SAVE_RENDERS when it is set
// (never by a plain run, which would fill the build tree).
void savePanelForPeople(const QIcon &icon, const QColor &panel, const QString &name)
{
    const QString folder = qEnvironmentVariable("QUENROW_SAVE_RENDERS");
    if (folder.isEmpty())
        return;
    // The icons start at x = 6, 28, 56 and 86, so the last one ends at 118 and just fits the width
    // of 120. The tallest, 32, leaves 4 pixels above and below. A further size needs a wider
    // strip.
    QImage strip(120, 40, QImage::Format_ARGB32_Premultiplied);
    strip.fill(panel);
    QPainter painter(&strip);
    int x = 6;
    for (const int size : {16, 22, 24, 32}) {
        painter.drawPixmap(x, (strip.height() - size) / 2, icon.pixmap(size));
        x += size + 6;
    }
    // Painting has to end before the image is scaled and saved.
    painter.end();
    QVERIFY(QDir().mkpath(folder));
    // The default scaling does no smoothing, so one pixel becomes a sharp 6 by 6 block. A failed
    // QVERIFY in this helper marks the test as failed but returns only from the helper; the caller
    // goes on.
    QVERIFY(strip.scaled(strip.size() * 6).save(folder + u'/' + name + QStringLiteral(".png")));
}

} // namespace

class TestQtStatusItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A refresh while the user has the menu open must neither close it nor swap the actions under
    // the pointer. The test holds on to the actions, updates the menu and then checks both their
    // identity and how often they reported a change.
    void sameStructureUpdatesTheOpenMenuInPlace()
    {
        QtStatusItem item;
        QCOMPARE(item.trayIcon()->contextMenu(), item.menu());
        item.setMenu(StatusMenu(twelveRows()));
        QMenu *menu = item.menu();
        QCOMPARE(menu->actions().size(), 12);
        // popup returns at once, where exec would block until the menu closed, so the test can
        // update the menu while it is open.
        menu->popup(QPoint(20, 20));
        QTRY_VERIFY(menu->isVisible());

        const QList<QAction *> before = allActions(*menu);
        std::vector<std::unique_ptr<QSignalSpy>> changes;
        // One spy per action, in the order of before, so that changes.at(i) belongs to
        // before.at(i). They are attached after the first setMenu and therefore count only what
        // the updates cause.
        for (QAction *action : before)
            changes.push_back(std::make_unique<QSignalSpy>(action, &QAction::changed));

        // The per-second refresh: the clock moves on, one event has begun.
        QList<Row> rows = twelveRows();
        // Only a text and an enabled state differ here; ids, kinds and order are those already
        // shown, which is what allows the update in place.
        rows[6].text = QStringLiteral("● Recording · 62:06 · Mic ███▁▁▁▁▁");
        rows[2].enabled = false;
        item.setMenu(StatusMenu(rows));

        QCOMPARE(item.menu(), menu);
        QCOMPARE(allActions(*menu), before);
        QVERIFY(menu->isVisible());
        QCOMPARE(before.at(6)->text(), rows[6].text);
        QVERIFY(!before.at(2)->isEnabled());
        // Exactly one change for the two edited rows and none for the rest, the submenu's rows
        // included. Setting a value twice, or touching a row that did not change, would fail here.
        for (qsizetype i = 0; i < before.size(); ++i)
            QVERIFY2(changes.at(i)->count() == ((i == 2 || i == 6) ? 1 : 0),
                     qPrintable(QStringLiteral("action %1 changed %2 times")
                                    .arg(i)
                                    .arg(changes.at(i)->count())));

        // The same menu again changes nothing at all.
        item.setMenu(StatusMenu(rows));
        QCOMPARE(changes.at(6)->count(), 1);

        QSignalSpy triggered(&item, &StatusItem::triggered);
        // Index 7 comes before the submenu at 8, so it means the same row in the flattened list as
        // in the row list: "stop".
        before.at(7)->trigger();
        QCOMPARE(triggered.takeFirst().at(0).toString(), QStringLiteral("stop"));
        menu->hide();
    }

    // Inserting a row changes the structure, so the actions are replaced. The QMenu itself has to
    // survive, because the tray icon holds it as its context menu.
    void otherStructureReplacesTheRows()
    {
        QtStatusItem item;
        item.setMenu(StatusMenu(twelveRows()));
        QMenu *menu = item.menu();
        menu->popup(QPoint(20, 20));
        QTRY_VERIFY(menu->isVisible());
        const QList<QAction *> before = allActions(*menu);
        // A QPointer turns null when its object is deleted, which lets the test watch the submenu
        // go without touching freed memory.
        QPointer<QMenu> oldSubmenu = before.at(8)->menu<QMenu *>();
        QVERIFY(oldSubmenu);

        QList<Row> rows = twelveRows();
        // The new event goes in after the four others, so the list grows to 13 rows and the
        // submenu moves from position 8 to 9.
        rows.insert(5, Row::action(QStringLiteral("event:E9:930"), QStringLiteral("9:30 AM  New")));
        item.setMenu(StatusMenu(rows));

        QCOMPARE(item.menu(), menu);
        const QList<QAction *> after = allActions(*menu);
        QCOMPARE(menu->actions().size(), 13);
        // Comparing addresses is meaningful only while the old actions still exist, since a new
        // object could otherwise take a freed address. This check therefore has to come before the
        // deferred deletions below are delivered.
        for (QAction *action : after)
            QVERIFY(!before.contains(action));
        // The old rows go once control is back in the event loop, submenus with them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!oldSubmenu);

        // The new rows must be connected too, both at the top level and in the rebuilt submenu,
        // where position 2 follows the meeting and the separator.
        QSignalSpy triggered(&item, &StatusItem::triggered);
        menu->actions().at(5)->trigger();
        menu->actions().at(9)->menu<QMenu *>()->actions().at(2)->trigger();
        QCOMPARE(triggered.size(), 2);
        QCOMPARE(triggered.at(0).at(0).toString(), QStringLiteral("event:E9:930"));
        QCOMPARE(triggered.at(1).at(0).toString(), QStringLiteral("revealRecordings"));
        menu->hide();
    }

    void rowsKeepTheirStates()
    {
        QtStatusItem item;
        QList<Row> rows = twelveRows();
        rows[6].toolTip = QStringLiteral("The whole message");
        item.setMenu(StatusMenu(rows));
        const QList<QAction *> actions = item.menu()->actions();
        QVERIFY(!actions.at(0)->isEnabled());
        QVERIFY(actions.at(1)->isEnabled());
        QVERIFY(actions.at(5)->isSeparator());
        QCOMPARE(actions.at(6)->toolTip(), QStringLiteral("The whole message"));
        QCOMPARE(actions.at(8)->menu<QMenu *>()->title(), QStringLiteral("Recent recordings"));
        // A QMenu does not show its actions' tooltips by default, so setting one on the action
        // would not be enough.
        QVERIFY(item.menu()->toolTipsVisible());
    }

    void outsideTextCannotHideOrAddRows_data()
    {
        // Qt reads some characters in an action's text as markup: a single ampersand marks a
        // mnemonic and vanishes, and a tab starts the shortcut column. Doubling the ampersand
        // shows it once; tabs and line breaks are expected to become a space.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ampersand") << "R&D sync"
                                   << "R&&D sync";
        QTest::newRow("tab") << "a\tb"
                             << "a b";
        QTest::newRow("line break") << "line1\nline2"
                                    << "line1 line2";
        // The pair counts as one break and yields one space, not two.
        QTest::newRow("carriage return and line feed") << "line1\r\nline2"
                                                       << "line1 line2";
        QTest::newRow("unicode line separator") << "line1\u2028line2"
                                                << "line1 line2";
    }

    void outsideTextCannotHideOrAddRows()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QtStatusItem item;
        // The same text goes to a plain row and to a submenu's title, since both show text from
        // outside.
        item.setMenu(StatusMenu(
            {Row::action(QStringLiteral("a"), text), Row::submenu(QStringLiteral("s"), text, {})}));
        QCOMPARE(item.menu()->actions().at(0)->text(), shown);
        QCOMPARE(item.menu()->actions().at(1)->text(), shown);
        // An update in place is made safe alike.
        item.setMenu(StatusMenu({Row::action(QStringLiteral("a"), u'x' + text),
                                 Row::submenu(QStringLiteral("s"), u'x' + text, {})}));
        // The ids and kinds match the first menu, so this goes through the update path; the added
        // "x" makes sure there is a new text to apply.
        QCOMPARE(item.menu()->actions().at(0)->text(), u'x' + shown);
        QCOMPARE(item.menu()->actions().at(1)->text(), u'x' + shown);
    }

    // The shortcut is there to be read in the menu. If it were active, Ctrl+Q typed in another of
    // the application's windows would trigger the row.
    void shortcutsAreShownNotGrabbed()
    {
        QtStatusItem item;
        item.setMenu(StatusMenu(twelveRows()));
        QAction *quit = item.menu()->actions().last();
        QCOMPARE(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        QVERIFY(quit->isShortcutVisibleInContextMenu());

        KeyWindow window;
        window.resize(200, 100);
        window.show();
        window.activateWindow();
        // Shortcuts depend on the active window, so the key is sent only once the window has
        // become active. Otherwise the absence of a trigger would prove nothing.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSignalSpy triggered(&item, &StatusItem::triggered);
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        // The key reached the window, so no shortcut took it.
        QVERIFY(window.keys.contains(Qt::CTRL | Qt::Key_Q));
        QCOMPARE(triggered.count(), 0);

        // A shortcut taken away by an update in place is gone from the action.
        QList<Row> rows = twelveRows();
        // Removing a shortcut leaves the structure as it was, so quit still points to the action
        // on show and can be checked below.
        rows.last().shortcut.reset();
        item.setMenu(StatusMenu(rows));
        QCOMPARE(quit->shortcut(), QKeySequence());
    }

    void toolTipCarriesTheTitleAndExtraLines()
    {
        QtStatusItem item;
        // Before any title or line is set, the application's name is already there.
        QCOMPARE(item.trayIcon()->toolTip(), QStringLiteral("Quenrow"));
        item.setTitle(QStringLiteral(" 5m • Standup"));
        item.setToolTip({QStringLiteral("Recording did not start — x")});
        QCOMPARE(item.trayIcon()->toolTip(),
                 QStringLiteral("5m • Standup\nRecording did not start — x"));
        // Going back to an empty title and no lines must also clear the earlier text, not only
        // leave later text out.
        item.setTitle(QString());
        item.setToolTip({});
        QCOMPARE(item.trayIcon()->toolTip(), QStringLiteral("Quenrow"));
    }

    void unknownIconNameLeavesNoIcon()
    {
        QtStatusItem item;
        // A real icon goes in first, so that the null icon at the end shows it was removed and not
        // merely never set.
        item.setIcon(StatusItem::menuBarIcon);
        QVERIFY(!item.trayIcon()->icon().isNull());
        item.setIcon(QStringLiteral("NoSuchIcon"));
        QVERIFY(item.trayIcon()->icon().isNull());
    }

    void iconIsDrawnInThePanelsTextColour_data()
    {
        // Only ink reaches the palette and the check; panel is just the background of the picture
        // saved for people.
        QTest::addColumn<QColor>("ink");
        QTest::addColumn<QColor>("panel");
        QTest::newRow("light panel, dark text")
            << QColor(0x1e, 0x1e, 0x1e) << QColor(0xe8, 0xe8, 0xe7);
        QTest::newRow("dark panel, light text")
            << QColor(0xf2, 0xf4, 0xf7) << QColor(0x24, 0x24, 0x28);
    }

    void iconIsDrawnInThePanelsTextColour()
    {
        QFETCH(QColor, ink);
        QFETCH(QColor, panel);
        // The palette belongs to the whole application. It is put back before the first check,
        // because a failing check returns from the function at once and would leave the changed
        // palette to the tests that follow.
        const QPalette original = QApplication::palette();
        QtStatusItem item;
        item.setIcon(StatusItem::menuBarIcon);
        // The theme changes while the icon is shown.
        QPalette palette = original;
        palette.setColor(QPalette::WindowText, ink);
        QApplication::setPalette(palette);
        // The item got its icon under the old palette, and setIcon is not called again: the new
        // colour has to arrive through the palette change alone. The pixmap is also drawn before
        // the old palette returns.
        const QIcon icon = item.trayIcon()->icon();
        const QImage image = icon.pixmap(32).toImage();
        QApplication::setPalette(original);
        // The test's tag becomes the file name: "light panel, dark text" turns into
        // "light-panel-dark-text".
        savePanelForPeople(
            icon, panel,
            QString::fromLatin1(QTest::currentDataTag()).remove(u',').replace(u' ', u'-'));
        // The middle of the sheet's left edge, fully covered by the outline.
        const QColor edge = image.pixelColor(4, 17);
        // Full opacity is checked first, since a partly covered pixel would not give the colour
        // reliably. The tolerance of 2 per channel allows for rounding: for an ink value of 0x1e,
        // which is 30, the channel may read 28 to 32.
        QCOMPARE(edge.alpha(), 255);
        QVERIFY2(qAbs(edge.red() - ink.red()) <= 2 && qAbs(edge.green() - ink.green()) <= 2
                     && qAbs(edge.blue() - ink.blue()) <= 2,
                 qPrintable(edge.name()));
    }
};

// Menus and windows are widgets, so this needs the main that creates a QApplication.
QTEST_MAIN(TestQtStatusItem)
#include "tst_QtStatusItem.moc"
