#include "RecordingStatusItem.h"
#include "app/ui/UpdateNotifier.h"
#include "base/ManualClock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/update/SoftwareUpdater.h"

#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

using namespace quenrow;

namespace {

UpdateItem newerItem()
{
    UpdateItem item;
    item.title = QStringLiteral("Quenrow 99");
    item.version = QStringLiteral("99.0");
    item.downloadLink = QUrl(QStringLiteral("https://quenrow.org/download"));
    return item;
}

QList<QMessageBox *> messageBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            boxes.append(box);
    return boxes;
}

} // namespace

class TestUpdateNotifier : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void cleanup()
    {
        for (QMessageBox *box : messageBoxes())
            box->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void scheduledFindIsATrayMessageAndAskedForIsAWindow_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("userInitiated");
        QTest::addColumn<int>("trayMessages");
        QTest::addColumn<int>("windows");
        QTest::newRow("found, scheduled") << "found" << false << 1 << 0;
        QTest::newRow("found, asked for") << "found" << true << 0 << 1;
        QTest::newRow("none, scheduled") << "none" << false << 0 << 0;
        QTest::newRow("none, asked for") << "none" << true << 0 << 1;
        QTest::newRow("failed, scheduled") << "failed" << false << 0 << 0;
        QTest::newRow("failed, asked for") << "failed" << true << 0 << 1;
    }

    void scheduledFindIsATrayMessageAndAskedForIsAWindow()
    {
        QFETCH(QString, outcome);
        QFETCH(bool, userInitiated);
        QFETCH(int, trayMessages);
        QFETCH(int, windows);
        UserDefaults defaults(m_dir.filePath(QStringLiteral("defaults.json")));
        ManualClock clock;
        SoftwareUpdater updater(defaults, clock, QStringLiteral("1.0"));
        test::RecordingStatusItem item;
        UpdateNotifier notifier(updater, item);

        if (outcome == u"found")
            Q_EMIT updater.updateFound(newerItem(), userInitiated);
        else if (outcome == u"none")
            Q_EMIT updater.noUpdateFound(userInitiated);
        else
            Q_EMIT updater.checkFailed(QStringLiteral("The feed could not be read."),
                                       userInitiated);

        QCOMPARE(item.messages.size(), trayMessages);
        QCOMPARE(messageBoxes().size(), windows);
        if (trayMessages) {
            QCOMPARE(item.messages.first().first, QStringLiteral("Quenrow 99.0 is available"));
            QCOMPARE(item.messages.first().second,
                     QStringLiteral("Choose Check for Updates… in the Quenrow menu to see what "
                                    "is new."));
        }
    }

    void eachScheduledFindIsOneMessage()
    {
        UserDefaults defaults(m_dir.filePath(QStringLiteral("defaults.json")));
        ManualClock clock;
        SoftwareUpdater updater(defaults, clock, QStringLiteral("1.0"));
        test::RecordingStatusItem item;
        UpdateNotifier notifier(updater, item);
        Q_EMIT updater.updateFound(newerItem(), false);
        Q_EMIT updater.updateFound(newerItem(), false);
        QCOMPARE(item.messages.size(), 2);
        QVERIFY(item.menus.isEmpty());
    }
};

QTEST_MAIN(TestUpdateNotifier)
#include "tst_UpdateNotifier.moc"
