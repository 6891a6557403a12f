#include "PrivateSessionBus.h"
#include "platform/secrets/KeychainSecretStore.h"

#include <QElapsedTimer>
#include <QTest>

#include <optional>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

namespace {
const QString service = QStringLiteral("org.quenrow.Quenrow.test-item");
const QString account = QStringLiteral("0F0E0D0C-0B0A-4908-8706-050403020100");

// The answer of a readLater, once the event loop has brought it.
std::optional<SecretAnswer> readLater(KeychainSecretStore &store, const QString &itemService,
                                      std::chrono::milliseconds bound = SecretStore::readBound)
{
    QObject context;
    std::optional<SecretAnswer> answer;
    store.readLater(
        itemService, account, &context, [&answer](const SecretAnswer &given) { answer = given; },
        bound);
    if (answer)
        qFatal("readLater answered within the call");
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, int(bound.count()) + 2000))
        return std::nullopt;
    return answer;
}

bool keyringRequired()
{
    return qEnvironmentVariableIntValue("QUENROW_REQUIRE_KEYRING") == 1;
}
} // namespace

// The real keyring code against a session bus of the test's own: first with no
// Secret Service on it, then with gnome-keyring's. The process keeps one bus,
// since libsecret and QtDBus bind to the session bus once.
class TestKeychainSecretStore : public QObject
{
    Q_OBJECT

private:
    PrivateSessionBus m_bus;
    // One for the process, as in the application: QtKeychain binds to the
    // thread of its first job.
    std::unique_ptr<KeychainSecretStore> m_store;

private Q_SLOTS:
    void initTestCase()
    {
        if (!PrivateSessionBus::available()) {
            if (keyringRequired())
                QFAIL("dbus-daemon is not installed, and QUENROW_REQUIRE_KEYRING is set");
            QSKIP("dbus-daemon is not installed");
        }
        QVERIFY(m_bus.start());
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        m_store = std::make_unique<KeychainSecretStore>();
    }

    void cleanupTestCase() { m_store.reset(); }

    void withoutServiceEveryCallIsUnavailable()
    {
        KeychainSecretStore &store = *m_store;
        const auto bound = 2000ms;
        const std::function<SecretAnswer()> calls[] = {
            [&] { return store.read(service, account, bound); },
            [&] { return store.write(service, account, "x", bound); },
            [&] { return store.remove(service, account, bound); },
        };
        for (const auto &call : calls) {
            QElapsedTimer elapsed;
            elapsed.start();
            const SecretAnswer answer = call();
            QVERIFY2(answer.unavailable(), qPrintable(answer.description()));
            QVERIFY(elapsed.elapsed() < bound.count() + 500);
        }

        QElapsedTimer elapsed;
        elapsed.start();
        const auto answer = readLater(store, service, bound);
        QVERIFY(answer);
        QVERIFY2(answer->unavailable(), qPrintable(answer->description()));
        QVERIFY(elapsed.elapsed() < bound.count() + 500);
    }

    void itemsLiveInTheSecretService()
    {
        if (!PrivateSessionBus::secretServiceAvailable()) {
            if (keyringRequired())
                QFAIL("gnome-keyring is not installed, and QUENROW_REQUIRE_KEYRING is set");
            QSKIP("gnome-keyring is not installed");
        }
        QVERIFY(m_bus.startSecretService());
        KeychainSecretStore &store = *m_store;

        QVERIFY(store.read(service, account).notFound());
        QVERIFY(readLater(store, service)->notFound());
        QVERIFY(store.write(service, account, "first").ok());
        QCOMPARE(store.read(service, account).data, QByteArray("first"));
        const auto later = readLater(store, service);
        QVERIFY2(later && later->ok(), qPrintable(later ? later->description() : "no answer"));
        QCOMPARE(later->data, QByteArray("first"));
        // A write replaces the item in place.
        QVERIFY(store.write(service, account, "second").ok());
        QCOMPARE(store.read(service, account).data, QByteArray("second"));
        // Items are told apart by service and account alike.
        QVERIFY(store.read(service + QStringLiteral(".other"), account).notFound());
        QVERIFY(store.read(service, account.toLower()).notFound());
        // Bytes that are no text are refused rather than stored mangled.
        QVERIFY(!store.write(service, QStringLiteral("binary"), QByteArray("\xff\xfe", 2)).ok());
        QVERIFY(store.read(service, QStringLiteral("binary")).notFound());

        QVERIFY(!store.remove(service, account).unavailable());
        QVERIFY(store.read(service, account).notFound());
    }

    void aReadForAContextThatIsGoneIsDropped()
    {
        KeychainSecretStore &store = *m_store;
        auto gone = std::make_unique<QObject>();
        bool called = false;
        store.readLater(service, account, gone.get(),
                        [&called](const SecretAnswer &) { called = true; });
        gone.reset();
        // Answers come back in the order asked: once the second has, the first
        // was dropped.
        QVERIFY(readLater(store, service));
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(TestKeychainSecretStore)
#include "tst_KeychainSecretStore.moc"
