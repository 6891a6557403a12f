/*
 * Checks that keys saved through the two keychain classes become items in a real Secret Service
 * keyring and can be read back by a new process. The program has two roles: main() runs the QtTest
 * class unless an environment variable marks the process as a child, in which case runStep()
 * performs one operation on one store and prints the resulting status. The test class starts a
 * bus, launches this same executable for each step and compares the printed text. It also asks
 * secret-tool what the keyring holds, so the stores are not judged by their own report alone.
 */
#include "PrivateSessionBus.h"
#include "assistant/AnthropicKeychain.h"
#include "assistant/OpenAIKeychain.h"
#include "platform/paths/DataFolders.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace quenrow;
using namespace quenrow::test;

// The key stores against gnome-keyring's Secret Service on a bus of the test's
// own. Each step runs in a child process of this program that knows only that
// bus (libsecret binds to one session bus per process, and a fresh process is
// what shows the launch read), so the user's own keyring is never touched.
namespace {

// Its presence alone selects the child role in main(); the value is not looked at.
const char childVariable[] = "QUENROW_KEYRING_STEP";

QString describe(ResponseAssistantKeychain &keychain)
{
    switch (keychain.status()) {
    case ResponseAssistantKeychain::Status::unavailable:
        return QStringLiteral("unavailable");
    case ResponseAssistantKeychain::Status::noKey:
        return QStringLiteral("noKey");
    case ResponseAssistantKeychain::Status::keyStored:
        // A stored key whose text cannot be had still yields a distinct line, so it cannot pass
        // for a match with an expected key.
        return QStringLiteral("keyStored ")
            + keychain.getKey().value_or(QStringLiteral("(no text)"));
    }
    return QString();
}

// The child: "<anthropic|openai> <get|set|delete> [text]", its outcome on
// standard output.
int runStep(const QStringList &arguments)
{
    std::unique_ptr<ResponseAssistantKeychain> keychain;
    if (arguments.value(0) == QLatin1StringView("anthropic"))
        keychain = std::make_unique<AnthropicKeychain>();
    else
        keychain = std::make_unique<OpenAIKeychain>();
    const QString verb = arguments.value(1);
    QString output;
    // Taken before any event is processed, so this line shows the status while the launch read is
    // still unanswered.
    if (verb == QLatin1StringView("get"))
        output += QStringLiteral("before: ") + describe(*keychain) + u'\n';

    // The read completes through the event loop, so events have to be processed while waiting.
    // After 20 seconds the step goes on regardless and prints whatever status it has, well within
    // the 60 seconds that step() allows.
    QDeadlineTimer deadline(20000);
    while (keychain->isReading() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    int status = 0;
    try {
        if (verb == QLatin1StringView("set"))
            keychain->setKey(arguments.value(2));
        else if (verb == QLatin1StringView("delete"))
            keychain->deleteKey();
        // No events are processed between the operation and this line, so the expected texts hold
        // only if setKey() and deleteKey() have updated the status by the time they return.
        output += QStringLiteral("after: ") + describe(*keychain);
    } catch (const ResponseAssistantKeychainError &error) {
        // Text gathered so far is kept, so a failure still shows the "before" line of a get. The
        // status of 1 makes step() add " [exit 1]".
        output += QStringLiteral("error: ") + error.description();
        status = 1;
    }
    std::fputs(output.toUtf8().constData(), stdout);
    return status;
}

struct ListedItem
{
    QString user;
    QString secret;
};

} // namespace

class TestResponseAssistantKeyring : public QObject
{
    Q_OBJECT

    PrivateSessionBus m_bus;
    QTemporaryDir m_home;

    // Used for the child steps and for secret-tool alike, so both talk to the same bus. It starts
    // from the system environment to keep settings such as PATH, then overrides what could lead to
    // the user's session.
    QProcessEnvironment childEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        // QtKeychain chooses its backend by the desktop name, and GNOME leads it to the Secret
        // Service instead of KWallet.
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        // Home and the XDG directories point into the temporary directory, which is deleted with
        // the test object.
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath("data"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath("config"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath("cache"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath("runtime"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return environment;
    }

    // The child's output, and its exit status when it is not 0.
    QString step(const QStringList &arguments)
    {
        QProcessEnvironment environment = childEnvironment();
        environment.insert(QLatin1StringView(childVariable), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(environment);
        // Diagnostics go straight to the test's own standard error and stay out of the text being
        // compared.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        // This is also false when the child could not be started. The text returned below matches
        // no expected output, so the comparison in the test fails.
        if (!child.waitForFinished(60000)) {
            child.kill();
            child.waitForFinished();
            return QStringLiteral("(the step did not finish)");
        }
        QString output = QString::fromUtf8(child.readAllStandardOutput());
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            output += QStringLiteral(" [exit %1]").arg(child.exitCode());
        return output;
    }

    // What secret-tool finds on the bus under a service ("server" to QtKeychain).
    QList<ListedItem> listed(const QString &service)
    {
        QProcess tool;
        tool.setProcessEnvironment(childEnvironment());
        tool.start(
            QStringLiteral("secret-tool"),
            {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"), service});
        // The QtTest check macros return without a value, which a function returning a list cannot
        // do, so a hang ends the program here.
        if (!tool.waitForFinished(20000))
            qFatal("secret-tool did not finish");
        QList<ListedItem> items;
        // Standard output comes first, so a field printed on standard error goes to the last item
        // opened there. The tests read fields only after checking that a single item is listed.
        const QString output =
            QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
        for (const QString &line : output.split(u'\n')) {
            // A line starting with a bracket opens an item, and field lines before the first one
            // are ignored. The offsets 9 and 17 are the prefix lengths: "secret = sk-live" leaves
            // "sk-live".
            if (line.startsWith(u'['))
                items.append(ListedItem());
            else if (!items.isEmpty() && line.startsWith(QLatin1StringView("secret = ")))
                items.last().secret = line.mid(9);
            else if (!items.isEmpty() && line.startsWith(QLatin1StringView("attribute.user = ")))
                items.last().user = line.mid(17);
        }
        return items;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Turns the skips below into failures, for machines where the keyring must be present. An
        // unset or non-numeric variable counts as 0.
        const bool required = qEnvironmentVariableIntValue("QUENROW_REQUIRE_KEYRING") == 1;
        QString missing;
        if (!PrivateSessionBus::available())
            missing = QStringLiteral("dbus-daemon");
        else if (!PrivateSessionBus::secretServiceAvailable())
            missing = QStringLiteral("gnome-keyring-daemon");
        else if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
            missing = QStringLiteral("secret-tool (libsecret-tools)");
        if (!missing.isEmpty()) {
            const QString message = missing + QStringLiteral(" is not installed");
            if (required)
                QFAIL(qPrintable(message + QStringLiteral(", and QUENROW_REQUIRE_KEYRING is set")));
            // Skipping in initTestCase() skips the test functions too.
            QSKIP(qPrintable(QStringLiteral("No keyring to test against: ") + message));
        }
        QVERIFY(m_home.isValid());
        // The XDG base directory specification wants the runtime directory accessible to its owner
        // alone, so it is created here with just those permissions.
        const QString runtime = m_home.filePath("runtime");
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(
            QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        if (!m_bus.start() || !m_bus.startSecretService()) {
            const char *message = "gnome-keyring-daemon did not start on a private bus";
            if (required)
                QFAIL(message);
            QSKIP(message);
        }
    }

    // The steps build on each other: each one finds the keyring as the previous one left it, so
    // their order matters.
    void keysLiveInTheDesktopKeyring()
    {
        const QString anthropic = DataFolders::anthropicKeychainService;
        const QString openAI = DataFolders::openAIKeychainService;

        QCOMPARE(step({"anthropic", "set", "sk-live"}), "after: keyStored sk-live");
        auto items = listed(anthropic);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.constFirst().user, "default");
        QCOMPARE(items.constFirst().secret, "sk-live");

        // A second save replaces the item.
        QCOMPARE(step({"anthropic", "set", "  sk-live-2 \n"}), "after: keyStored sk-live-2");
        items = listed(anthropic);
        QCOMPARE(items.size(), 1);
        // The spaces and line feed around the saved text are gone from the keyring item itself,
        // not just from the reported key.
        QCOMPARE(items.constFirst().secret, "sk-live-2");

        QCOMPARE(step({"openai", "set", "sk-openai"}), "after: keyStored sk-openai");
        // One item under each service shows that saving the second provider's key neither replaces
        // nor duplicates the first.
        QCOMPARE(listed(openAI).size(), 1);
        QCOMPARE(listed(anthropic).size(), 1);

        // A fresh process has no key until its launch read has answered.
        QCOMPARE(step({"anthropic", "get"}), "before: unavailable\nafter: keyStored sk-live-2");

        QCOMPARE(step({"anthropic", "delete"}), "after: noKey");
        QVERIFY(listed(anthropic).isEmpty());
        QCOMPARE(step({"anthropic", "get"}), "before: unavailable\nafter: noKey");
        // Deleting one provider's key must leave the other's in place.
        QCOMPARE(step({"openai", "get"}), "before: unavailable\nafter: keyStored sk-openai");
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Decided before QtTest sees the command line, since "set" or "get" would otherwise be taken
    // for test function names. The first argument, the program path, is dropped.
    if (qEnvironmentVariableIsSet(childVariable))
        return runStep(app.arguments().mid(1));
    TestResponseAssistantKeyring test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ResponseAssistantKeyring.moc"
