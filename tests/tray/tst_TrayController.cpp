#include "RecordingStatusItem.h"
#include "tray/TrayController.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

using namespace quenrow;

class TestTrayController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void itemShowsTheIconAndTheMenu()
    {
        test::RecordingStatusItem item;
        TrayController controller(item);
        QCOMPARE(item.icons, QStringList {StatusItem::menuBarIcon});
        QCOMPARE(item.menus.size(), 1);
        const QList<StatusMenuRow> rows = item.menu().rows();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).text, QStringLiteral("Check for Updates…"));
        QCOMPARE(rows.at(1).kind, StatusMenuRow::Kind::separator);
        QCOMPARE(rows.at(2).text, QStringLiteral("Quit Quenrow"));
        QCOMPARE(rows.at(2).shortcut, std::optional(Qt::CTRL | Qt::Key_Q));
    }

    void checkForUpdatesRowCallsTheUpdater()
    {
        test::RecordingStatusItem item;
        TrayController controller(item);
        int checks = 0;
        controller.onCheckForUpdates = [&checks] { ++checks; };
        QVERIFY(item.choose(QStringLiteral("checkForUpdates")));
        QCOMPARE(checks, 1);
        // A row id the menu does not know does nothing.
        Q_EMIT item.triggered(QStringLiteral("event:gone:0"));
        QCOMPARE(checks, 1);
    }

    void quitRowEndsTheEventLoop()
    {
        test::RecordingStatusItem item;
        TrayController controller(item);
        QTimer::singleShot(0, &item, [&item] { QVERIFY(item.choose(QStringLiteral("quit"))); });
        // Without the quit, this would run forever; the fail-safe fails the test.
        QTimer failSafe;
        failSafe.setSingleShot(true);
        connect(&failSafe, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        failSafe.start(10000);
        QCOMPARE(QCoreApplication::exec(), 0);
    }
};

QTEST_GUILESS_MAIN(TestTrayController)
#include "tst_TrayController.moc"
