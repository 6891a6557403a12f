// Paired applications whose tokens live in a real keyring: gnome-keyring's
// Secret Service on a session bus of the test's own, read by the application's
// keyring code, and the loopback API checking requests against what it read.

#include "IsolatedHome.h"
#include "PrivateSessionBus.h"
#include "api/ConsumerStore.h"
#include "api/LocalAPIServer.h"
#include "base/ManualClock.h"
#include "base/Uuid.h"
#include "meetings/MeetingStore.h"
#include "platform/paths/DataFolders.h"
#include "platform/secrets/KeychainSecretStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <future>
#include <httplib.h>

using namespace quenrow;
using namespace quenrow::test;

namespace {

const QString emptyId = QStringLiteral("11111111-2222-4333-8444-555555555555");
// Upper case on purpose: the test compares this text directly with what Uuid::toString returns for
// the loaded consumer.
const QString pairedId = QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
const QString pairedToken = QStringLiteral("tokenBtokenBtokenBtokenBtokenBtokenBtokenB2");

// One entry of the consumers file. It carries no token and no webhook secret, since those are
// written to the keyring under the same id.
QByteArray storedObject(const QString &id, const QString &name)
{
    return QStringLiteral(
               R"({"canReadAudio":false,"createdAt":"2026-03-01T14:05:09Z","id":"%1","name":"%2"})")
        .arg(id, name)
        .toUtf8();
}

bool keyringRequired()
{
    // The Qt call gives 0 for an unset or non-numeric variable, so a plain developer machine falls
    // through to the skip.
    return qEnvironmentVariableIntValue("QUENROW_REQUIRE_KEYRING") == 1;
}

} // namespace

class TestKeyringPairings : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<IsolatedHome> m_home;
    // Declared before m_secrets, so that members are destroyed in the order store first, bus
    // second.
    PrivateSessionBus m_bus;
    // One for the process, as in the application: QtKeychain binds to the
    // thread of its first job.
    std::unique_ptr<KeychainSecretStore> m_secrets;
    ManualClock m_clock;

    // The status of a GET; the request runs on a thread of its own while this
    // thread serves the handlers.
    int statusOf(LocalAPIServer &server, const std::string &path, const httplib::Headers &headers)
    {
        // The server must be running, since an empty port is dereferenced here. The number is read
        // on this thread and copied into the request's lambda.
        const int port = int(*server.port());
        auto future = std::async(std::launch::async, [=] {
            httplib::Client client("127.0.0.1", port);
            httplib::Headers sent = headers;
            sent.emplace("Host", "127.0.0.1:" + std::to_string(port));
            const httplib::Result result = client.Get(path, sent);
            // 0 stands for a request that got no HTTP answer at all, so it can't be mistaken for a
            // real status.
            return result ? result->status : 0;
        });
        // A plain get() would block this thread, and a handler waiting for it would never finish.
        // The zero wait only asks whether the request is done.
        while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return future.get();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_home = std::make_unique<IsolatedHome>();
        if (!PrivateSessionBus::available() || !PrivateSessionBus::secretServiceAvailable()) {
            if (keyringRequired())
                QFAIL("dbus-daemon or gnome-keyring is not installed, and "
                      "QUENROW_REQUIRE_KEYRING is set");
            QSKIP("dbus-daemon or gnome-keyring is not installed");
        }
        QVERIFY(m_bus.start());
        // The address exists only once the bus has started, and it must be in the environment
        // before the secret store makes its first connection.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
        // QtKeychain chooses its backend by the desktop named here; GNOME leads it to the Secret
        // Service.
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        QVERIFY(m_bus.startSecretService());
        m_secrets = std::make_unique<KeychainSecretStore>();
    }

    // Lets go of the store while the bus and the home are still there.
    void cleanupTestCase() { m_secrets.reset(); }

    void emptyTokenInTheKeyringPairsNothing()
    {
        QDir().mkpath(QFileInfo(DataFolders::consumersFile()).path());
        QFile file(DataFolders::consumersFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[" + storedObject(emptyId, QStringLiteral("Emptied")) + ","
                   + storedObject(pairedId, QStringLiteral("Paired")) + "]");
        file.close();
        // A keyring manager left one application's token blank.
        const auto stored = [this](const QString &service, const QString &id,
                                   const QString &value) {
            // Gives an empty string on success and the error's description otherwise, so a failing
            // QCOMPARE prints the reason.
            const SecretAnswer answer = m_secrets->write(service, id, value.toUtf8());
            return answer.ok() ? QString() : answer.description();
        };
        QCOMPARE(stored(ConsumerStore::tokenService, emptyId, QString()), QString());
        // The emptied application keeps a proper webhook secret, so its blank token is what sets
        // it apart from the paired one.
        QCOMPARE(stored(ConsumerStore::webhookSecretService, emptyId, QStringLiteral("secret-e")),
                 QString());
        QCOMPARE(stored(ConsumerStore::tokenService, pairedId, pairedToken), QString());
        QCOMPARE(stored(ConsumerStore::webhookSecretService, pairedId, QStringLiteral("secret-p")),
                 QString());
        // Makes sure the blank token reads back as blank, or the checks below would prove little.
        QVERIFY(m_secrets->read(ConsumerStore::tokenService, emptyId).data.isEmpty());

        ConsumerStore consumers(*m_secrets, m_clock);
        consumers.load();
        // Two entries are in the file and one is loaded: the entry with the blank token is left
        // out, and the other keeps its token.
        QCOMPARE(consumers.consumers().size(), 1);
        QCOMPARE(Uuid::toString(consumers.consumers().first().id), pairedId);
        QCOMPARE(consumers.consumers().first().token, pairedToken);
        QVERIFY(!consumers.consumerByToken(QString()));

        MeetingStore meetings([](const QUuid &) {});
        LocalAPIServer server(meetings, consumers, m_clock);
        server.start();
        QVERIFY(server.port());
        const struct
        {
            const char *name;
            httplib::Headers headers;
            int status;
        } requests[] = {
            {"empty token", {{"Authorization", "Bearer "}}, 401},
            {"no token", {}, 401},
            {"the paired application's token",
             {{"Authorization", "Bearer " + pairedToken.toStdString()}},
             200},
        };
        // The last row shows that the server does answer 200 here, so the two 401s come from the
        // missing or blank token.
        for (const auto &request : requests) {
            const int status = statusOf(server, "/v1/meetings", request.headers);
            QVERIFY2(status == request.status,
                     qPrintable(QStringLiteral("%1: %2").arg(request.name).arg(status)));
        }
        server.stop();
    }
};

QTEST_GUILESS_MAIN(TestKeyringPairings)
#include "tst_KeyringPairings.moc"
