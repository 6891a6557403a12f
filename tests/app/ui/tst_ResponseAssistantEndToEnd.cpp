// The response assistant from the real binary: a key stored in the desktop
// keyring is ready when the first shortcut, sent right after launch, arrives.

#include "AppProcess.h"
#include "IsolatedHome.h"
#include "PrivateSessionBus.h"
#include "ScriptedSseServer.h"
#include "XClient.h"
#include "XvfbServer.h"
#include "assistant/AnthropicClient.h"
#include "assistant/AnthropicKeychain.h"
#include "platform/defaults/UserDefaults.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>

using namespace quenrow;

namespace {

const char childVariable[] = "QUENROW_STORE_ANTHROPIC_KEY";

// The child: stores its argument as the Anthropic key in the keyring of the
// bus it was given, as the settings pane would.
int storeKey(const QString &key)
{
    AnthropicKeychain keychain;
    QDeadlineTimer deadline(20000);
    while (keychain.isReading() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    try {
        keychain.setKey(key);
    } catch (const ResponseAssistantKeychainError &error) {
        std::fputs(error.description().toUtf8().constData(), stderr);
        return 1;
    }
    return 0;
}

// Top-level windows with this title that are mapped.
int mappedWindows(const test::XClient &x, const QString &title)
{
    int found = 0;
    for (const xcb_screen_t *root : x.screens())
        for (xcb_window_t window : x.viewableChildren(root->root))
            if (x.textProperty(window, "_NET_WM_NAME", "UTF8_STRING") == title
                || x.textProperty(window, "WM_NAME", "STRING") == title)
                ++found;
    return found;
}

} // namespace

class TestResponseAssistantEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstShortcutAfterLaunchFindsTheStoredKey()
    {
        const bool required = qEnvironmentVariableIntValue("QUENROW_REQUIRE_KEYRING") == 1;
        if (!test::XvfbServer::available()
            || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("Xvfb or xdotool is not installed");
        if (!test::PrivateSessionBus::available()
            || !test::PrivateSessionBus::secretServiceAvailable()) {
            if (required)
                QFAIL("No keyring to test against, and QUENROW_REQUIRE_KEYRING is set");
            QSKIP("No keyring to test against");
        }
        test::IsolatedHome home;
        QVERIFY(QDir().mkpath(home.runtimeDir()));
        QVERIFY(QFile::setPermissions(home.runtimeDir(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        test::PrivateSessionBus bus;
        QVERIFY(bus.start());
        QVERIFY(bus.startSecretService());
        test::XvfbServer xvfb;
        QVERIFY(xvfb.start());
        test::ScriptedSseServer server;

        QProcessEnvironment env = test::AppProcess::bareEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        {
            QProcessEnvironment childEnv = env;
            childEnv.insert(QLatin1StringView(childVariable), QStringLiteral("sk-ant-e2e"));
            QProcess child;
            child.setProcessEnvironment(childEnv);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath());
            QVERIFY(child.waitForFinished(60000));
            QCOMPARE(child.exitCode(), 0);
        }
        UserDefaults defaults(UserDefaults::standardFilePath());
        defaults.setValue(QStringLiteral("responseAssistantEnabled"), true);
        defaults.setValue(AnthropicClient::baseAddressKey, server.baseUrl());

        env.insert(QStringLiteral("DISPLAY"), xvfb.display());
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("org.quenrow.Quenrow.ResponseAssistant.debug=true"));
        test::AppProcess app(env);
        QVERIFY2(app.waitForColdLaunch(), qPrintable(app.stderrLines().join(u'\n')));
        // The key grabs are made after the launch line, in the same pass of the
        // event loop; a hand-over is handled on a later one, after they went out.
        QVERIFY(app.handOverBarrier(QStringLiteral("grabs-1")));
        QProcess key;
        key.setProcessEnvironment(env);
        key.start(QStringLiteral("xdotool"),
                  {QStringLiteral("key"), QStringLiteral("ctrl+alt+shift+w")});
        QVERIFY(key.waitForFinished(10000));
        QCOMPARE(key.exitCode(), 0);

        // Admitted: the signpost of a fired shortcut, never a refusal for the key.
        QVERIFY2(app.waitForErrorLine(QStringLiteral("shortcut.fired begin")),
                 qPrintable(app.stderrLines().join(u'\n')));
        test::XClient x(qPrintable(xvfb.display()));
        QVERIFY(x.isValid());
        const QString title = QStringLiteral("Quenrow Response Assistant");
        QTRY_COMPARE_WITH_TIMEOUT(mappedWindows(x, title), 1, 10000);
        QVERIFY(app.handOverBarrier(QStringLiteral("assistant-1")));
        QCOMPARE(mappedWindows(x, title), 1);
        const QStringList log = app.stderrLines();
        QVERIFY2(log.filter(QStringLiteral("API key")).isEmpty(), qPrintable(log.join(u'\n')));
        QCOMPARE(app.process().state(), QProcess::Running);
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(childVariable)) {
        QCoreApplication app(argc, argv);
        return storeKey(qEnvironmentVariable(childVariable));
    }
    QApplication app(argc, argv);
    TestResponseAssistantEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ResponseAssistantEndToEnd.moc"
