/*
 * Checks how the API keys of the two providers are saved, read and removed, with a fake secret
 * store in place of the system keyring. Creating a keychain starts a read in the background, and
 * getKey() answers at once from a copy held in memory. A change goes to the store right away,
 * updates that copy and is then confirmed by another read. Most tests therefore wait for
 * isReading() to turn false, while the timing tests hold reads back or make them fail. The fake
 * also records its calls, so the tests can check what was never asked of it.
 */
#include "FakeSecretStore.h"
#include "assistant/AnthropicKeychain.h"
#include "assistant/OpenAIKeychain.h"
#include "platform/paths/DataFolders.h"
#include "preferences/ResponseAssistantProvider.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace quenrow;
using namespace quenrow::test;
using Operation = FakeSecretStore::Operation;
using Status = ResponseAssistantKeychain::Status;

namespace {

// Both providers store under this one account name; the service name is what tells their items
// apart.
const QString account = QStringLiteral("default");

QString serviceOf(ResponseAssistantProvider provider)
{
    return provider == ResponseAssistantProvider::anthropic ? DataFolders::anthropicKeychainService
                                                            : DataFolders::openAIKeychainService;
}

// The keychain works on the store passed in by reference. The tests declare the store first, so it
// is destroyed after the keychain.
std::unique_ptr<ResponseAssistantKeychain> makeKeychain(ResponseAssistantProvider provider,
                                                        FakeSecretStore &secrets)
{
    if (provider == ResponseAssistantProvider::anthropic)
        return std::make_unique<AnthropicKeychain>(secrets);
    return std::make_unique<OpenAIKeychain>(secrets);
}

// The keychain once its read in the background has answered.
std::unique_ptr<ResponseAssistantKeychain> settled(ResponseAssistantProvider provider,
                                                   FakeSecretStore &secrets)
{
    // qWaitFor runs the event loop, which lets the answer arrive. A timeout ends in qFatal because
    // QVERIFY returns without a value and so cannot be used in a function that returns one.
    auto keychain = makeKeychain(provider, secrets);
    if (!QTest::qWaitFor([&] { return !keychain->isReading(); }))
        qFatal("the keychain's read never answered");
    return keychain;
}

// Waits for the read that follows a change. It returns false on a timeout, so callers wrap it in
// QVERIFY.
bool settle(ResponseAssistantKeychain &keychain)
{
    return QTest::qWaitFor([&] { return !keychain.isReading(); });
}

// "Anthropic: <text>" or "OpenAI: <text>" for what `change` throws; "" when nothing.
template<typename Change>
QString thrown(Change change)
{
    // Each provider has its own error type, and the prefix shows which one was thrown. An
    // exception of another type is not caught here and fails the test.
    try {
        change();
    } catch (const AnthropicKeychainError &error) {
        return QStringLiteral("Anthropic: ") + error.description();
    } catch (const OpenAIKeychainError &error) {
        return QStringLiteral("OpenAI: ") + error.description();
    }
    return QString();
}

// Must give the same words as the prefixes in thrown(), since the refusal test builds its expected
// text from both.
QString providerName(ResponseAssistantProvider provider)
{
    return provider == ResponseAssistantProvider::anthropic ? QStringLiteral("Anthropic")
                                                            : QStringLiteral("OpenAI");
}

} // namespace

class TestResponseAssistantKeychain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Only whitespace at the ends is removed. A key with inner blanks is stored as typed, not
    // rejected.
    void savesTheKeyTrimmed_data()
    {
        QTest::addColumn<ResponseAssistantProvider>("provider");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");

        QTest::newRow("spaces and a line break")
            << ResponseAssistantProvider::anthropic << "  sk-a \n"
            << "sk-a";
        QTest::newRow("tab and CRLF") << ResponseAssistantProvider::openAI << "\tsk-o\r\n"
                                      << "sk-o";
        QTest::newRow("inner blanks stay") << ResponseAssistantProvider::openAI << " sk a\tb\n"
                                           << "sk a\tb";
        // These characters take several bytes in UTF-8, so this row would fail if the key passed
        // through Latin-1 on its way in or out.
        QTest::newRow("non-ASCII") << ResponseAssistantProvider::anthropic << " sk-é✓ "
                                   << "sk-é✓";
    }

    void savesTheKeyTrimmed()
    {
        QFETCH(ResponseAssistantProvider, provider);
        QFETCH(QString, typed);
        QFETCH(QString, stored);

        FakeSecretStore secrets;
        auto keychain = settled(provider, secrets);
        // The read has answered that nothing is stored, which is noKey; unavailable would mean
        // that the keyring gave no usable answer.
        QCOMPARE(keychain->status(), Status::noKey);
        QCOMPARE(thrown([&] { keychain->setKey(typed); }), QString());
        QCOMPARE(secrets.itemCount(), 1);
        // Reads the fake directly, so a wrong item cannot hide behind the keychain's own copy.
        QCOMPARE(secrets.item(serviceOf(provider), account), stored.toUtf8());
        // At once from the copy, and still after the keyring has confirmed it.
        QCOMPARE(keychain->getKey(), stored);
        QVERIFY(settle(*keychain));
        QCOMPARE(keychain->getKey(), stored);
        QVERIFY(keychain->hasKey());

        // A later launch reads it back.
        auto relaunched = settled(provider, secrets);
        QCOMPARE(relaunched->getKey(), stored);
        QCOMPARE(relaunched->status(), Status::keyStored);
    }

    // The action column holds the text to save, except for the word "remove", which stands for a
    // call of deleteKey().
    void blankTextOrRemovalLeavesNoKey_data()
    {
        QTest::addColumn<bool>("keyStored");
        QTest::addColumn<QString>("action");

        QTest::newRow("blank over a key") << true << "  \t\n";
        QTest::newRow("blank with none stored") << false << "  ";
        QTest::newRow("empty over a key") << true << "";
        QTest::newRow("remove a key") << true << "remove";
        QTest::newRow("remove with none stored") << false << "remove";
    }

    void blankTextOrRemovalLeavesNoKey()
    {
        QFETCH(bool, keyStored);
        QFETCH(QString, action);

        FakeSecretStore secrets;
        const QString service = DataFolders::anthropicKeychainService;
        if (keyStored)
            secrets.setItem(service, account, "sk-a");
        auto keychain = settled(ResponseAssistantProvider::anthropic, secrets);
        QCOMPARE(keychain->hasKey(), keyStored);

        // Neither way throws, even with nothing stored: removing a missing key counts as success.
        QCOMPARE(thrown([&] {
                     if (action == QLatin1StringView("remove"))
                         keychain->deleteKey();
                     else
                         keychain->setKey(action);
                 }),
                 QString());
        QVERIFY(!secrets.contains(service, account));
        // Blank text is handled as a removal and is never written as an empty item, which a later
        // launch would find as a stored key.
        QVERIFY(secrets.calls(Operation::write).isEmpty());
        // The copy is cleared at once, before the confirming read has answered.
        QCOMPARE(keychain->getKey(), std::nullopt);
        QVERIFY(!keychain->hasKey());
        QVERIFY(settle(*keychain));
        QCOMPARE(keychain->status(), Status::noKey);
    }

    // The second save comes without waiting for the read that follows the first, and the later key
    // must win.
    void savingAgainReplacesTheItemInPlace()
    {
        FakeSecretStore secrets;
        auto keychain = settled(ResponseAssistantProvider::openAI, secrets);
        keychain->setKey(QStringLiteral("sk-first"));
        keychain->setKey(QStringLiteral("sk-second"));
        QCOMPARE(secrets.itemCount(), 1);
        QCOMPARE(secrets.item(DataFolders::openAIKeychainService, account), "sk-second");
        // Never removed first: a write that fails must leave the old key behind.
        QVERIFY(secrets.calls(Operation::remove).isEmpty());
        // Both saves reach the store as writes to the same item, so two writes still leave one
        // item.
        QCOMPARE(secrets.calls(Operation::write).size(), 2);
        QVERIFY(settle(*keychain));
        QCOMPARE(keychain->getKey(), QStringLiteral("sk-second"));
    }

    void providersKeepTheirOwnKeys()
    {
        FakeSecretStore secrets;
        secrets.setItem(DataFolders::openAIKeychainService, account, "sk-openai");
        auto openAI = settled(ResponseAssistantProvider::openAI, secrets);
        auto anthropic = settled(ResponseAssistantProvider::anthropic, secrets);
        QCOMPARE(anthropic->getKey(), std::nullopt);
        // Drops the calls made at launch, so that the list checked below holds only what came
        // after this point.
        secrets.clearCalls();

        anthropic->setKey(QStringLiteral("sk-anthropic"));
        QVERIFY(settle(*anthropic));
        QCOMPARE(anthropic->getKey(), QStringLiteral("sk-anthropic"));
        // Removing one provider's key must leave the other's in the store and in the other
        // keychain's copy.
        anthropic->deleteKey();
        QVERIFY(settle(*anthropic));

        QCOMPARE(openAI->getKey(), QStringLiteral("sk-openai"));
        QCOMPARE(secrets.item(DataFolders::openAIKeychainService, account), "sk-openai");
        // This covers the confirming reads as well as the write and the removal. It also shows
        // that openAI->getKey() above was answered from the copy, as a read would have been
        // recorded under the other service.
        for (const auto &call : secrets.calls())
            QCOMPARE(call.service, DataFolders::anthropicKeychainService);
        // If both names were the same, the loop above would prove nothing.
        QVERIFY(DataFolders::openAIKeychainService != DataFolders::anthropicKeychainService);
    }

    // The bytes FF and FE never occur in valid UTF-8. The item still counts as stored, so hasKey()
    // can be true while getKey() gives nothing, and callers must handle both.
    void anItemThatIsNoTextIsThereButGivesNoKey()
    {
        FakeSecretStore secrets;
        secrets.setItem(DataFolders::anthropicKeychainService, account, "sk-\xff\xfe");
        auto keychain = settled(ResponseAssistantProvider::anthropic, secrets);
        QVERIFY(keychain->hasKey());
        QCOMPARE(keychain->status(), Status::keyStored);
        QCOMPARE(keychain->getKey(), std::nullopt);
    }

    // The message uses the service's own words if there are any, a fixed sentence for a timeout,
    // and otherwise the numeric code. In the first row the code 2 is therefore not shown.
    void aRefusedChangeKeepsTheOldKey_data()
    {
        QTest::addColumn<ResponseAssistantProvider>("provider");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<SecretStoreError>("error");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("expected");

        QTest::newRow("locked, with the service's words")
            << ResponseAssistantProvider::anthropic << "sk-new" << SecretStoreError::locked
            << "Cannot create an item in a locked collection" << 2
            << "Keychain error: Cannot create an item in a locked collection";
        QTest::newRow("no words: the error code")
            << ResponseAssistantProvider::openAI << "sk-new" << SecretStoreError::other << "" << 7
            << "Keychain error: status 7";
        QTest::newRow("no answer in time")
            << ResponseAssistantProvider::openAI << "sk-new" << SecretStoreError::timedOut << ""
            << 0 << "Keychain error: the keyring did not answer in time";
        // Blank text leads to a removal, so this row covers a refused removal with the same
        // message and the same result as a refused write.
        QTest::newRow("blank text, removal refused")
            << ResponseAssistantProvider::anthropic << " " << SecretStoreError::noService
            << "The name org.freedesktop.secrets was not provided" << 1
            << "Keychain error: The name org.freedesktop.secrets was not provided";
    }

    void aRefusedChangeKeepsTheOldKey()
    {
        QFETCH(ResponseAssistantProvider, provider);
        QFETCH(QString, typed);
        QFETCH(SecretStoreError, error);
        QFETCH(QString, detail);
        QFETCH(int, code);
        QFETCH(QString, expected);

        FakeSecretStore secrets;
        const QString service = serviceOf(provider);
        secrets.setItem(service, account, "sk-old");
        auto keychain = settled(provider, secrets);
        const auto refusal = SecretAnswer::failed(error, detail, code);
        // Returning nullopt lets reads through to the stored item, so the keychain can still
        // settle. Writes and removals all get the refusal.
        secrets.setFailure([&](const FakeSecretStore::Call &call) -> std::optional<SecretAnswer> {
            if (call.operation == Operation::read)
                return std::nullopt;
            return refusal;
        });

        QCOMPARE(thrown([&] { keychain->setKey(typed); }),
                 providerName(provider) + QStringLiteral(": ") + expected);
        // The copy changes only after the store has accepted the change, so a refusal leaves the
        // old key in use.
        QCOMPARE(keychain->getKey(), QStringLiteral("sk-old"));
        QCOMPARE(secrets.item(service, account), "sk-old");
        // The old key must also hold once any read still running has answered.
        QVERIFY(settle(*keychain));
        QCOMPARE(keychain->getKey(), QStringLiteral("sk-old"));
    }

    // U+D800 is half of a surrogate pair and has no UTF-8 form on its own. The text is refused
    // before the store is asked, so no damaged key replaces a good one.
    void textWithoutUtf8FormIsRefused()
    {
        FakeSecretStore secrets;
        auto keychain = settled(ResponseAssistantProvider::openAI, secrets);
        QCOMPARE(thrown([&] { keychain->setKey(QStringLiteral("sk-") + QChar(0xD800)); }),
                 QStringLiteral("OpenAI: Could not encode the API key for storage."));
        QVERIFY(secrets.calls(Operation::write).isEmpty());
        QCOMPARE(secrets.itemCount(), 0);
    }

    void readsAtLaunchWithoutWaiting()
    {
        FakeSecretStore secrets;
        secrets.setItem(DataFolders::anthropicKeychainService, account, "sk-a");
        // Must come before the keychain is created, as its constructor already starts the read.
        secrets.holdReads(true);
        auto keychain = makeKeychain(ResponseAssistantProvider::anthropic, secrets);
        // Connecting this late misses nothing, because the read is held until it is released
        // below.
        QSignalSpy changed(keychain.get(), &ResponseAssistantKeychain::changed);

        // The keyring has not answered: no key, and not "no key stored" either.
        QCOMPARE(keychain->getKey(), std::nullopt);
        QVERIFY(!keychain->hasKey());
        QCOMPARE(keychain->status(), Status::unavailable);
        QVERIFY(keychain->isReading());
        const auto reads = secrets.calls(Operation::read);
        // The three questions above found a read already running, so they did not start more.
        QCOMPARE(reads.size(), 1);
        // The read must be the kind that answers later, with the store's time limit for reads, so
        // that a slow keyring cannot block the launch.
        QVERIFY(reads.constFirst().deferred);
        QCOMPARE(reads.constFirst().bound, SecretStore::readBound);

        // The fake delivers the held answer within this call, so the signal and the key can be
        // checked without running the event loop.
        secrets.releaseHeldReads();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(keychain->getKey(), QStringLiteral("sk-a"));
        QCOMPARE(keychain->status(), Status::keyStored);
    }

    void anUnavailableKeyringIsAskedAgain()
    {
        FakeSecretStore secrets;
        const QString service = DataFolders::openAIKeychainService;
        secrets.setItem(service, account, "sk-o");
        // Reads are refused until heal() is called, so both the launch read and the one repeated
        // below fail.
        secrets.fail(Operation::read,
                     SecretAnswer::failed(SecretStoreError::locked, QStringLiteral("Locked")));
        auto keychain = settled(ResponseAssistantProvider::openAI, secrets);
        QCOMPARE(keychain->status(), Status::unavailable);
        // The reason for the failure is kept, so that a locked keyring can be told from other
        // causes.
        QCOMPARE(keychain->lastFailure().error, SecretStoreError::locked);
        // Wanted while still locked: none, and another read that fails again.
        QCOMPARE(keychain->getKey(), std::nullopt);
        QVERIFY(settle(*keychain));
        QCOMPARE(keychain->status(), Status::unavailable);

        // Once unlocked, the next wish for the key asks again, without waiting;
        // wishes while that read runs do not pile up reads.
        secrets.heal();
        // Sets the count back to zero, so that the check below sees only the reads asked after the
        // keyring was healed.
        secrets.clearCalls();
        QCOMPARE(keychain->getKey(), std::nullopt);
        QVERIFY(!keychain->hasKey());
        QCOMPARE(keychain->getKey(), std::nullopt);
        QCOMPARE(secrets.calls(Operation::read).size(), 1);
        // Asks again while the event loop runs, until the read that is under way has brought the
        // key.
        QTRY_COMPARE(keychain->getKey(), QStringLiteral("sk-o"));
    }

    // The empty text means a removal, after which no key is expected, not even the old one from
    // the late answer.
    void anAnswerOlderThanAChangeIsDropped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<std::optional<QString>>("expected");

        QTest::newRow("saved") << "sk-new" << std::optional<QString>(QStringLiteral("sk-new"));
        QTest::newRow("removed") << "" << std::optional<QString>();
    }

    void anAnswerOlderThanAChangeIsDropped()
    {
        QFETCH(QString, typed);
        QFETCH(std::optional<QString>, expected);

        FakeSecretStore secrets;
        secrets.setItem(DataFolders::anthropicKeychainService, account, "sk-old");
        secrets.holdReads(true);
        auto keychain = makeKeychain(ResponseAssistantProvider::anthropic, secrets);
        // Records the key at each change signal, so an old key that shows up only briefly is
        // noticed even when the final one is right.
        QList<std::optional<QString>> seen;
        connect(keychain.get(), &ResponseAssistantKeychain::changed, this,
                [&] { seen << keychain->getKey(); });

        // The launch read was asked before the change and answers after it.
        keychain->setKey(typed);
        // Both the launch read and the read that follows the change are now waiting. The change
        // itself does not wait for the first.
        QCOMPARE(secrets.heldReadCount(), 2);
        secrets.releaseHeldReads();
        // With both answers in, the dropped one must not leave the keychain thinking that a read
        // is still running.
        QVERIFY(!keychain->isReading());
        QCOMPARE(keychain->getKey(), expected);
        QVERIFY2(!seen.contains(QStringLiteral("sk-old")), "the stale answer was taken");
    }
};

// Runs the tests on a QCoreApplication, whose event loop delivers the answers that settled() and
// settle() wait for.
QTEST_GUILESS_MAIN(TestResponseAssistantKeychain)
#include "tst_ResponseAssistantKeychain.moc"
