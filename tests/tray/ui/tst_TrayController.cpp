#include "tray/ui/TrayController.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

using namespace quenrow;

namespace {

// For a person to look at: the icon at the usual tray sizes on a panel strip,
// enlarged so each pixel shows, written to $QUENROW_SAVE_RENDERS when it is set
// (never by a plain run, which would fill the build tree).
void savePanelForPeople(const QIcon &icon, const QColor &panel, const QString &name)
{
    const QString folder = qEnvironmentVariable("QUENROW_SAVE_RENDERS");
    if (folder.isEmpty())
        return;
    QImage strip(120, 40, QImage::Format_ARGB32_Premultiplied);
    strip.fill(panel);
    QPainter painter(&strip);
    int x = 6;
    for (const int size : {16, 22, 24, 32}) {
        painter.drawPixmap(x, (strip.height() - size) / 2, icon.pixmap(size));
        x += size + 6;
    }
    painter.end();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(strip.scaled(strip.size() * 6).save(folder + u'/' + name + QStringLiteral(".png")));
}

} // namespace

class TestTrayController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void trayIconExistsWithItsMenu()
    {
        TrayController controller;
        QVERIFY(controller.trayIcon());
        QVERIFY(!controller.trayIcon()->icon().isNull());
        QCOMPARE(controller.trayIcon()->contextMenu(), controller.menu());
    }

    void iconIsDrawnInThePanelsTextColour_data()
    {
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
        const QPalette original = QApplication::palette();
        TrayController controller;
        // The theme changes while the icon is shown.
        QPalette palette = original;
        palette.setColor(QPalette::WindowText, ink);
        QApplication::setPalette(palette);
        const QIcon icon = controller.trayIcon()->icon();
        const QImage image = icon.pixmap(32).toImage();
        QApplication::setPalette(original);
        savePanelForPeople(
            icon, panel,
            QString::fromLatin1(QTest::currentDataTag()).remove(u',').replace(u' ', u'-'));
        // The middle of the sheet's left edge, fully covered by the outline.
        const QColor edge = image.pixelColor(4, 17);
        QCOMPARE(edge.alpha(), 255);
        QVERIFY2(qAbs(edge.red() - ink.red()) <= 2 && qAbs(edge.green() - ink.green()) <= 2
                     && qAbs(edge.blue() - ink.blue()) <= 2,
                 qPrintable(edge.name()));
    }

    void quitItemEndsTheEventLoop()
    {
        TrayController controller;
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

QTEST_MAIN(TestTrayController)
#include "tst_TrayController.moc"
