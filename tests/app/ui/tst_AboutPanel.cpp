/*
 * Checks that the about window does not exist until it is first shown, that its labels carry the
 * current version text and product name, and that showing it again after a hide brings back the
 * same widget rather than a new one.
 */
#include "app/AboutPanelText.h"
#include "app/ui/AboutPanel.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWidget>

using namespace quenrow;

class TestAboutPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsTheVersionAndComesBackAsTheSameWindow()
    {
        QVERIFY(!AboutPanel::window());
        AboutPanel::show();
        QWidget *window = AboutPanel::window();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        const AboutPanelText text = AboutPanelText::current();
        const auto *version = window->findChild<QLabel *>(QStringLiteral("versionLine"));
        QVERIFY(version);
        QCOMPARE(version->text(),
                 QStringLiteral("Version %1 (%2)").arg(text.applicationVersion, text.version));
        QCOMPARE(window->findChild<QLabel *>(QStringLiteral("productName"))->text(),
                 QStringLiteral("Quenrow"));

        window->hide();
        AboutPanel::show();
        QCOMPARE(AboutPanel::window(), window);
        QVERIFY(window->isVisible());
        // The comparison above proved this pointer is still the current window, so it is deleted
        // here, while QApplication still exists.
        delete window;
    }
};

QTEST_MAIN(TestAboutPanel)
#include "tst_AboutPanel.moc"
