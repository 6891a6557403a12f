/*
 * Runs a StatusBarController inside a real QApplication and checks its tray icon, the icon's
 * colour and its quit item. A fresh controller is built in each test, and nothing is shared
 * between them except the application object with its palette and event loop. The colour test
 * therefore puts the palette back, and the quit test starts and ends the loop itself.
 */
#include "menubar/ui/StatusBarController.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPalette>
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

    void iconIsDrawnInThePanelsTextColour_data()
    {
        QTest::addColumn<QColor>("ink");
        QTest::newRow("light panel, dark text") << QColor(0x1e, 0x1e, 0x1e);
        QTest::newRow("dark panel, light text") << QColor(0xf2, 0xf4, 0xf7);
    }

    void iconIsDrawnInThePanelsTextColour()
    {
        QFETCH(QColor, ink);
        const QPalette original = QApplication::palette();
        StatusBarController controller;
        // The theme changes while the icon is shown.
        QPalette palette = original;
        palette.setColor(QPalette::WindowText, ink);
        QApplication::setPalette(palette);
        const QImage image = controller.trayIcon()->icon().pixmap(32).toImage();
        // Restored before the first check, because a failing QCOMPARE returns at once and would
        // leave the test colour in place for later tests.
        QApplication::setPalette(original);
        // The middle of the sheet's left edge, fully covered by the outline.
        const QColor edge = image.pixelColor(4, 17);
        QCOMPARE(edge.alpha(), 255);
        // Allows 2 steps per channel for rounding in rendering: for an ink of 0x1e (30), values
        // from 28 to 32 pass.
        QVERIFY2(qAbs(edge.red() - ink.red()) <= 2 && qAbs(edge.green() - ink.green()) <= 2
                     && qAbs(edge.blue() - ink.blue()) <= 2,
                 qPrintable(edge.name()));
    }

    void quitItemEndsTheEventLoop()
    {
        StatusBarController controller;
        QAction *quit = controller.menu()->findChild<QAction *>(QStringLiteral("quitAction"));
        QVERIFY(quit);
        QCOMPARE(quit->text(), QStringLiteral("Quit Quenrow"));
        QCOMPARE(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

        // A zero timer fires only when events are processed, so the quit meets a loop that is
        // already running.
        QTimer::singleShot(0, quit, &QAction::trigger);
        // Without the quit, this would run forever; the fail-safe fails the test.
        QTimer failSafe;
        failSafe.setSingleShot(true);
        // Exit code 1 makes the comparison with 0 below fail after 10 seconds instead of hanging
        // the run.
        connect(&failSafe, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        failSafe.start(10000);
        QCOMPARE(QApplication::exec(), 0);
    }
};

QTEST_MAIN(TestStatusBarController)
#include "tst_StatusBarController.moc"
