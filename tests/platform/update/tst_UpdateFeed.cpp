/*
 * Gives the update feed parser documents built in memory and checks what it accepts, how it orders
 * versions and which item it offers as an update. The helper item() writes one entry and feed()
 * wraps entries in a complete RSS document, so a case states only what matters to it. The parsed
 * list is then what newestUpdate() chooses from, given the running version and the extra channels
 * allowed.
 */
#include "platform/update/UpdateFeed.h"

#include <QTest>

using namespace quenrow;

namespace {

QByteArray feed(const QByteArray &items)
{
    // The XML declaration follows the opening parenthesis directly, because it may stand only at
    // the very start of a document. The root declares the prefix that the elements from item()
    // use.
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:quenrow="https://quenrow.org/xml/update/1">
  <channel>
    <title>Quenrow</title>
)" + items
        + R"(
  </channel>
</rss>)";
}

QByteArray item(const char *version, const char *channel = nullptr)
{
    // The version is used in the title and the notes link as well, so "1.2.0" gives "Quenrow
    // 1.2.0" and a link ending in "/notes/1.2.0". Nothing is escaped: pass plain text only.
    QByteArray out = "<item><title>Quenrow " + QByteArray(version) + "</title>"
        + "<quenrow:version>" + version + "</quenrow:version>"
        + "<quenrow:releaseNotesLink>https://quenrow.org/notes/" + version
        + "</quenrow:releaseNotesLink>" + "<link>https://quenrow.org/download</link>";
    // With a null channel the element is left out altogether, which is how an ordinary release
    // looks.
    if (channel)
        out += "<quenrow:channel>" + QByteArray(channel) + "</quenrow:channel>";
    return out + "</item>";
}

} // namespace

class TestUpdateFeed : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesItems()
    {
        const auto items = UpdateFeed::parse(feed(item("1.2.0") + item("1.3.0", "beta")));
        QVERIFY(items.ok());
        QCOMPARE(items->size(), 2);
        const UpdateItem &first = items->first();
        QCOMPARE(first.version, QStringLiteral("1.2.0"));
        // item() writes no separate display version, so the plain version has to fill in.
        QCOMPARE(first.displayVersion, QStringLiteral("1.2.0"));
        QCOMPARE(first.title, QStringLiteral("Quenrow 1.2.0"));
        QCOMPARE(first.releaseNotesLink, QUrl(QStringLiteral("https://quenrow.org/notes/1.2.0")));
        QCOMPARE(first.downloadLink, QUrl(QStringLiteral("https://quenrow.org/download")));
        QCOMPARE(items->at(1).channel, QStringLiteral("beta"));
    }

    void rejectsWhatIsNotAFeed_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("html") << QByteArray("<html><body>Not found</body></html>");
        // The first 150 bytes end inside the first item's opening tag, leaving channel and rss
        // unclosed.
        QTest::newRow("truncated") << feed(item("1.2.0")).left(150);
        // Well-formed, yet an error: a missing channel must not pass for a feed with no updates.
        QTest::newRow("no channel") << QByteArray("<rss version=\"2.0\"></rss>");
        // Entities nested in entities: each &b; would grow to 10 × 10 = 100 characters.
        QTest::newRow("entity bomb")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">"
                          "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><rss>&b;&b;</rss>");
    }

    void rejectsWhatIsNotAFeed()
    {
        QFETCH(QByteArray, document);
        QVERIFY(!UpdateFeed::parse(document).ok());
    }

    void unsafeOrMissingPartsAreDropped()
    {
        // Three items of which one may be left, with both its links empty. One bad entry must not
        // make the whole feed fail.
        const QByteArray odd =
            "<item><quenrow:version>2.0</quenrow:version>"
            "<quenrow:releaseNotesLink>javascript:alert(1)</quenrow:releaseNotesLink>"
            "<link>file:///etc/passwd</link></item>"
            "<item><title>No version</title></item>"
            "<item><quenrow:version>2.0-rc1</quenrow:version></item>";
        const auto items = UpdateFeed::parse(feed(odd));
        QVERIFY(items.ok());
        QCOMPARE(items->size(), 1);
        QVERIFY(items->first().releaseNotesLink.isEmpty());
        QVERIFY(items->first().downloadLink.isEmpty());
    }

    void versionOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        // As text "1.10" would come before "1.9"; compared part by part, 10 is greater than 9.
        QTest::newRow("numeric not textual")
            << QStringLiteral("1.10") << QStringLiteral("1.9") << 1;
        // A part that is missing counts as 0.
        QTest::newRow("trailing zero") << QStringLiteral("1.4") << QStringLiteral("1.4.0") << 0;
        // The first part that differs decides: 0 is below 1, whatever the nines after it.
        QTest::newRow("older") << QStringLiteral("0.9.9") << QStringLiteral("1.0") << -1;
    }

    void versionOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        // Compared exactly, so the result must be -1, 0 or 1 and not just have the right sign.
        QCOMPARE(UpdateFeed::compareVersions(a, b), expected);
    }

    void newestUpdateHonoursChannels()
    {
        const auto items = *UpdateFeed::parse(
            feed(item("0.1.0") + item("0.2.0") + item("0.3.0", "beta") + item("0.2.5", "nightly")));
        // With no extra channels only items without a channel count, so 0.3.0 and 0.2.5 are passed
        // over for 0.2.0.
        QCOMPARE(UpdateFeed::newestUpdate(items, QStringLiteral("0.1.0"), {})->version,
                 QStringLiteral("0.2.0"));
        // Allowing beta adds its items to the ordinary ones, and the highest version of them all
        // wins.
        QCOMPARE(UpdateFeed::newestUpdate(items, QStringLiteral("0.1.0"), {QStringLiteral("beta")})
                     ->version,
                 QStringLiteral("0.3.0"));
        // The running version equals the newest ordinary one, which is no update, so the result is
        // empty.
        QVERIFY(!UpdateFeed::newestUpdate(items, QStringLiteral("0.2.0"), {}));
    }
};

QTEST_GUILESS_MAIN(TestUpdateFeed)
#include "tst_UpdateFeed.moc"
