/*
 * Drives UpdaterController against a local HTTP server that serves a stable and a beta feed.
 * Before each test init() empties the stored defaults, starts a new server and stores its address
 * as the feed base, so a controller must be built after that. Tests move a ManualClock to bring
 * automatic checks on, or call checkForUpdates(), and read the outcome from signal spies and from
 * the hit counters of the two feeds. The clock is simulated but the requests are real, so results
 * are awaited with the event loop running.
 */
#include "BuildInfo.h"
#include "LoopbackHttpServer.h"
#include "app/UpdaterController.h"
#include "base/ManualClock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/update/SoftwareUpdater.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using namespace quenrow;
using namespace std::chrono_literals;

namespace {

// Builds a feed with a single item. An empty channel leaves the channel element out altogether,
// which is how a stable item looks here.
std::string feedWith(const QByteArray &version, const QByteArray &channel = {})
{
    QByteArray item = "<item><quenrow:version>" + version + "</quenrow:version>";
    if (!channel.isEmpty())
        item += "<quenrow:channel>" + channel + "</quenrow:channel>";
    item += "</item>";
    return ("<rss version=\"2.0\" xmlns:quenrow=\"https://quenrow.org/xml/update/1\"><channel>"
            + item + "</channel></rss>")
        .toStdString();
}

// Adds a component to the built version, so 1.0 would give 1.0.1. The tests thus keep a newer
// version to find when the build's own version changes.
QByteArray newerVersion()
{
    return QByteArray(BuildInfo::version) + ".1";
}

} // namespace

class TestUpdaterController : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<test::LoopbackHttpServer> m_server;
    // Atomic because the server's handlers count on its own threads while the test thread reads.
    std::atomic<int> m_stableHits = 0;
    std::atomic<int> m_betaHits = 0;
    // Read by the handler on a server thread without a lock, so a test sets it, like m_chunked,
    // before it starts a check.
    std::string m_stableBody;
    bool m_chunked = false;

private Q_SLOTS:
    void init()
    {
        // The folder lives as long as the test object, so each test opens the same d.json and has
        // to remove what the one before it stored.
        m_defaults = std::make_unique<UserDefaults>(m_dir.filePath(QStringLiteral("d.json")));
        for (const QString &key : m_defaults->keys())
            m_defaults->remove(key);
        m_server = std::make_unique<test::LoopbackHttpServer>();
        m_stableHits = 0;
        m_betaHits = 0;
        m_chunked = false;
        m_stableBody = feedWith(newerVersion());
        m_server->server().Get("/appcast.xml", [this](const auto &, auto &response) {
            ++m_stableHits;
            // set_content() announces the length up front, so the client can know the size before
            // the body comes.
            if (!m_chunked) {
                response.set_content(m_stableBody, "application/rss+xml");
                return;
            }
            // No length announced: the size shows only as the bytes arrive.
            response.set_chunked_content_provider(
                "application/rss+xml", [this](size_t offset, httplib::DataSink &sink) {
                    // The library calls this again with the offset reached so far. Each call sends
                    // at most 64 KiB: 3,000,000 bytes take 45 full pieces and a last one of
                    // 50,880. At the end done() closes the body.
                    if (offset >= m_stableBody.size()) {
                        sink.done();
                        return true;
                    }
                    const size_t length = std::min<size_t>(64 * 1024, m_stableBody.size() - offset);
                    return sink.write(m_stableBody.data() + offset, length);
                });
        });
        m_server->server().Get("/appcast-beta.xml", [this](const auto &, auto &response) {
            ++m_betaHits;
            response.set_content(feedWith(newerVersion() + ".5", "beta"), "application/rss+xml");
        });
        QVERIFY(m_server->start());
        m_defaults->setValue(UpdaterController::feedBaseKey, m_server->url());
    }

    // The handlers use members declared after m_server, which C++ destroys before it. Dropping the
    // server here ends it while they still exist.
    void cleanup() { m_server.reset(); }

    void freshDefaultsGiveAutomaticChecksAndTheStableFeed()
    {
        ManualClock clock;
        NotificationHub hub;
        UpdaterController controller(*m_defaults, clock, hub);
        // init() left the defaults empty, so building the controller is what turns automatic
        // checks on.
        QCOMPARE(m_defaults->value(SoftwareUpdater::automaticChecksKey), QVariant(true));
        QCOMPARE(controller.resolveFeedURL(false).path(), QStringLiteral("/appcast.xml"));
        QCOMPARE(controller.resolveAllowedChannels(false), QSet<QString>());
        QCOMPARE(controller.resolveFeedURL(true).path(), QStringLiteral("/appcast-beta.xml"));
        QCOMPARE(controller.resolveAllowedChannels(true), QSet<QString> {QStringLiteral("beta")});
        QVERIFY(controller.controller()->isScheduled());

        // The first automatic check comes after the launch delay and finds the update.
        QSignalSpy found(controller.controller(), &SoftwareUpdater::updateFound);
        // The spy is in place before the clock moves. Advancing only sets the check off; the
        // answer comes over HTTP, hence the wait.
        clock.advance(SoftwareUpdater::firstCheckDelay);
        QTRY_COMPARE(found.count(), 1);
        QCOMPARE(found.first().at(0).value<UpdateItem>().version,
                 QString::fromLatin1(newerVersion()));
        // The second argument tells whether the user asked for the check. It is false here and
        // true after checkForUpdates().
        QCOMPARE(found.first().at(1).toBool(), false);
        QCOMPARE(m_stableHits.load(), 1);
        // The next one is a day later.
        clock.advance(23h);
        // Gives a check started too early the chance to run before the hits are counted.
        QCoreApplication::processEvents();
        QCOMPARE(m_stableHits.load(), 1);
        // 23 h and 1 h make up the full day since the first check.
        clock.advance(1h);
        QTRY_COMPARE(m_stableHits.load(), 2);
    }

    void userChoiceOfNoAutomaticChecksStays()
    {
        // Stored before the controller exists, so its constructor meets a choice already made and
        // must not put its default of true over it.
        m_defaults->setValue(SoftwareUpdater::automaticChecksKey, false);
        ManualClock clock;
        NotificationHub hub;
        UpdaterController controller(*m_defaults, clock, hub);
        QCOMPARE(m_defaults->value(SoftwareUpdater::automaticChecksKey), QVariant(false));
        QVERIFY(!controller.controller()->isScheduled());
        // Two whole days, long enough for both the launch check and a daily one to have come due.
        clock.advance(48h);
        QCOMPARE(m_stableHits.load(), 0);
    }

    void betaSwitchResetsTheCycleOnceAndUsesTheBetaFeed()
    {
        ManualClock clock;
        NotificationHub hub;
        UpdaterController controller(*m_defaults, clock, hub);
        // Storing the value is not enough: the hub's signal is what tells the controller to look
        // at it.
        m_defaults->setValue(QStringLiteral("betaChannelEnabled"), true);
        Q_EMIT hub.quenrowBetaChannelChanged();
        QCOMPARE(controller.controller()->resetCount(), 0); // never inside the setter
        // The reset is put off to the event loop, which this wait turns.
        QTRY_COMPARE(controller.controller()->resetCount(), 1);

        QSignalSpy found(controller.controller(), &SoftwareUpdater::updateFound);
        controller.checkForUpdates();
        QTRY_COMPARE(found.count(), 1);
        // The clock stands still in this test, so the one beta request is the one asked for, and
        // the reset fetched nothing by itself.
        QCOMPARE(m_betaHits.load(), 1);
        QCOMPARE(m_stableHits.load(), 0);
        QCOMPARE(found.first().at(0).value<UpdateItem>().channel, QStringLiteral("beta"));
        QCOMPARE(found.first().at(1).toBool(), true);
    }

    void olderOrEqualVersionsAreNotReported_data()
    {
        QTest::addColumn<QByteArray>("version");
        // Equal must count as no update, or the app would go on offering the version already
        // installed.
        QTest::newRow("equal") << QByteArray(BuildInfo::version);
        QTest::newRow("older") << QByteArray("0.0.1");
    }

    void olderOrEqualVersionsAreNotReported()
    {
        QFETCH(QByteArray, version);
        m_stableBody = feedWith(version);
        ManualClock clock;
        NotificationHub hub;
        UpdaterController controller(*m_defaults, clock, hub);
        QSignalSpy none(controller.controller(), &SoftwareUpdater::noUpdateFound);
        QSignalSpy found(controller.controller(), &SoftwareUpdater::updateFound);
        controller.checkForUpdates();
        QTRY_COMPARE(none.count(), 1);
        QCOMPARE(found.count(), 0);
    }

    void feedSizeIsCapped_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("accepted");
        // The cap is inclusive: a feed of exactly that size passes and one byte more fails. The
        // rows without a length make the limit hold on the bytes received, as no announced size
        // can be checked.
        constexpr qint64 cap = SoftwareUpdater::maximumFeedBytes;
        QTest::newRow("exactly at the cap") << cap << false << true;
        QTest::newRow("one byte over") << cap + 1 << false << false;
        QTest::newRow("3 MB") << qint64(3'000'000) << false << false;
        QTest::newRow("at the cap, no length") << cap << true << true;
        QTest::newRow("3 MB, no length") << qint64(3'000'000) << true << false;
    }

    void feedSizeIsCapped()
    {
        QFETCH(qint64, size);
        QFETCH(bool, chunked);
        QFETCH(bool, accepted);
        // Trailing white space keeps the feed valid at any size.
        m_stableBody = feedWith(newerVersion());
        // Pads only because the size is larger than the XML; a smaller one would cut the feed
        // short.
        m_stableBody.resize(size_t(size), ' ');
        m_chunked = chunked;
        ManualClock clock;
        NotificationHub hub;
        UpdaterController controller(*m_defaults, clock, hub);
        QSignalSpy found(controller.controller(), &SoftwareUpdater::updateFound);
        QSignalSpy failed(controller.controller(), &SoftwareUpdater::checkFailed);
        controller.checkForUpdates();
        // Waits for either outcome, so a wrong one fails at the checks below at once and not after
        // a timeout.
        QTRY_COMPARE(found.count() + failed.count(), 1);
        if (accepted) {
            QCOMPARE(found.count(), 1);
            QCOMPARE(found.first().first().value<UpdateItem>().version, QString(newerVersion()));
        } else {
            QCOMPARE(failed.first().first().toString(),
                     QStringLiteral("The update feed is too large."));
        }
    }

    void brokenFeedsAreReportedNotFatal_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<std::string>("body");
        QTest::newRow("malformed") << QString() << std::string("<rss><channel><item>");
        // The length is given because the text starts with a zero byte, where a plain C string
        // would end and leave the body empty. The ten bytes are the two escapes, the space and
        // "garbage".
        QTest::newRow("not xml") << QString() << std::string("\x00\xff garbage", 10);
        // A row with a base of its own never reaches the local server, so its body stays empty.
        QTest::newRow("unreachable") << QStringLiteral("http://127.0.0.1:1") << std::string();
        // Plain http is accepted for the loopback server of the other tests; with this host it
        // must end in a failed check.
        QTest::newRow("insecure address")
            << QStringLiteral("http://updates.example.com") << std::string();
    }

    void brokenFeedsAreReportedNotFatal()
    {
        QFETCH(QString, base);
        QFETCH(std::string, body);
        // An empty base keeps the server address stored by init().
        if (!base.isEmpty())
            m_defaults->setValue(UpdaterController::feedBaseKey, base);
        m_stableBody = body;
        ManualClock clock;
        NotificationHub hub;
        UpdaterController controller(*m_defaults, clock, hub);
        QSignalSpy failed(controller.controller(), &SoftwareUpdater::checkFailed);
        controller.checkForUpdates();
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY(!failed.first().at(0).toString().isEmpty());
        QCOMPARE(failed.first().at(1).toBool(), true);
        // A failure does not make the schedule spin: the next check is a day away.
        QVERIFY(controller.controller()->isScheduled());
        clock.advance(1h);
        QCOMPARE(failed.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestUpdaterController)
#include "tst_UpdaterController.moc"
