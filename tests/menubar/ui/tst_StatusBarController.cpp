#include "menubar/ui/StatusBarController.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

using namespace quenrow;

class TestStatusBarController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void trayIconExistsWithItsMenu()
    {
        StatusBarController controller;
        QVERIFY(controller.trayIcon());
        QVERIFY(!controller.trayIcon()->icon().isNull());
        QCOMPARE(controller.trayIcon()->contextMenu(), controller.menu());
    }

    void quitItemEndsTheEventLoop()
    {
        StatusBarController controller;
        QAction *quit = controller.menu()->findChild<QAction *>(QStringLiteral("quitAction"));
        QVERIFY(quit);
        QCOMPARE(quit->text(), QStringLiteral("Quit Quenrow"));
        QCOMPARE(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

        QTimer::singleShot(0, quit, &QAction::trigger);
        // Without the quit, this would run forever; the fail-safe fails the test.
        QTimer failSafe;
        failSafe.setSingleShot(true);
        connect(&failSafe, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        failSafe.start(10000);
        QCOMPARE(QApplication::exec(), 0);
    }
};

QTEST_MAIN(TestStatusBarController)
#include "tst_StatusBarController.moc"
