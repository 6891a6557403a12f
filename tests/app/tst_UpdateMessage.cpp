/*
 * Checks how UpdateMessage::forUpdate() turns a feed item and the installed version into one
 * sentence and two links, each data row setting the fields that vary.
 */
#include "app/UpdateMessage.h"
#include "platform/update/UpdateFeed.h"

#include <QTest>

using namespace quenrow;

class TestUpdateMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void namesBothVersionsAndOnlyTheLinksGiven_data()
    {
        QTest::addColumn<QString>("displayVersion");
        QTest::addColumn<QUrl>("notes");
        QTest::addColumn<QUrl>("download");
        QTest::addColumn<QString>("text");
        const QUrl notes(QStringLiteral("https://quenrow.org/notes/2.1"));
        const QUrl download(QStringLiteral("https://quenrow.org/download"));
        // The display version wins: the text says 2.1 (beta) although the item's version is 2.1.0.
        QTest::newRow("display version and both links")
            << "2.1 (beta)" << notes << download
            << "Quenrow 2.1 (beta) is available (you have 1.0).";
        // With an empty display version the text falls back to 2.1.0, and the missing notes link
        // stays an empty QUrl.
        QTest::newRow("no display version, no notes")
            << "" << QUrl() << download << "Quenrow 2.1.0 is available (you have 1.0).";
        QTest::newRow("no links at all")
            << "" << QUrl() << QUrl() << "Quenrow 2.1.0 is available (you have 1.0).";
    }

    void namesBothVersionsAndOnlyTheLinksGiven()
    {
        QFETCH(QString, displayVersion);
        QFETCH(QUrl, notes);
        QFETCH(QUrl, download);
        QFETCH(QString, text);
        UpdateItem item;
        // The same in every row, so only displayVersion can change the text.
        item.version = QStringLiteral("2.1.0");
        item.displayVersion = displayVersion;
        item.releaseNotesLink = notes;
        item.downloadLink = download;
        const UpdateMessage message = UpdateMessage::forUpdate(item, QStringLiteral("1.0"));
        QCOMPARE(message.text, text);
        // The links travel beside the text, so a missing one must come back empty and leave the
        // sentence whole.
        QCOMPARE(message.releaseNotesLink, notes);
        QCOMPARE(message.downloadLink, download);
    }
};

QTEST_GUILESS_MAIN(TestUpdateMessage)
#include "tst_UpdateMessage.moc"
