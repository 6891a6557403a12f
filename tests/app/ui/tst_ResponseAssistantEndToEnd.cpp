// The response assistant from the real binary: a key stored in the desktop
// keyring is ready when the first shortcut, sent right after launch, arrives,
// and the answer streamed back scrolls under a held global shortcut.

#include "AppProcess.h"
#include "IsolatedHome.h"
#include "OpenboxSession.h"
#include "PrivateSessionBus.h"
#include "ScriptedSseServer.h"
#include "XClient.h"
#include "XvfbServer.h"
#include "app/Shortcuts.h"
#include "assistant/AnthropicClient.h"
#include "assistant/AnthropicKeychain.h"
#include "meetings/MeetingStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/shortcuts/KeyCombinationText.h"
#include "platform/shortcuts/ShortcutRegistry.h"
#include "transcription/MeetingTranscript.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace quenrow;

namespace {

const char childVariable[] = "QUENROW_STORE_ANTHROPIC_KEY";
const QString storedKey = QStringLiteral("sk-ant-e2e");
const QString panelTitle = QStringLiteral("Quenrow Response Assistant");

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

// Mapped windows with this title: top-level ones, and those a window manager
// framed.
QList<xcb_window_t> titledWindows(const test::XClient &x, const QString &title)
{
    QList<xcb_window_t> found;
    const auto search = [&x, &title, &found](xcb_window_t parent, int depth, auto &self) -> void {
        for (xcb_window_t window : x.viewableChildren(parent)) {
            if (x.textProperty(window, "_NET_WM_NAME", "UTF8_STRING") == title
                || x.textProperty(window, "WM_NAME", "STRING") == title)
                found << window;
            else if (depth > 0)
                self(window, depth - 1, self);
        }
    };
    for (const xcb_screen_t *root : x.screens())
        search(root->root, 2, search);
    return found;
}

QByteArray event(const QJsonObject &object)
{
    return "data: " + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n\n";
}

// A whole Anthropic answer with this text, as the server streams it.
QByteArray anthropicAnswer(const QString &text)
{
    QByteArray bytes = event(QJsonObject {
        {"type", "message_start"},
        {"message",
         QJsonObject {{"usage", QJsonObject {{"input_tokens", 40}, {"output_tokens", 1}}}}}});
    for (qsizetype at = 0; at < text.size(); at += 2000)
        bytes += event(QJsonObject {
            {"type", "content_block_delta"},
            {"index", 0},
            {"delta", QJsonObject {{"type", "text_delta"}, {"text", text.mid(at, 2000)}}}});
    return bytes
        + event(QJsonObject {{"type", "message_delta"},
                             {"delta", QJsonObject {{"stop_reason", "end_turn"}}},
                             {"usage", QJsonObject {{"output_tokens", 900}}}})
        + event(QJsonObject {{"type", "message_stop"}});
}

bool xdotool(const QProcessEnvironment &env, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// Everything a first shortcut needs: the assistant switched on, a key in the
// desktop keyring, a finished meeting with its transcript, and a language-model
// server on loopback that the defaults point at.
struct Session
{
    test::IsolatedHome home;
    test::PrivateSessionBus bus;
    test::XvfbServer xvfb;
    std::unique_ptr<test::OpenboxSession> openbox;
    test::ScriptedSseServer server;
    QProcessEnvironment env;
    std::unique_ptr<test::AppProcess> app;
};

} // namespace

class TestResponseAssistantEndToEnd : public QObject
{
    Q_OBJECT

    // What this machine lacks for the test, empty when nothing; `windowManager`
    // adds openbox. A missing keyring fails the test where one is required.
    static QString missingTools(bool windowManager, bool &mustFail)
    {
        mustFail = false;
        if (!test::XvfbServer::available()
            || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            return QStringLiteral("Xvfb or xdotool is not installed");
        if (windowManager && !test::OpenboxSession::available())
            return QStringLiteral("openbox is not installed");
        if (!test::PrivateSessionBus::available()
            || !test::PrivateSessionBus::secretServiceAvailable()) {
            mustFail = qEnvironmentVariableIntValue("QUENROW_REQUIRE_KEYRING") == 1;
            return QStringLiteral("No keyring to test against");
        }
        return {};
    }

    void plantMeeting()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        Meeting meeting;
        meeting.id = QUuid::createUuid();
        meeting.title = QStringLiteral("Launch review");
        meeting.startedAt = now.addSecs(-30 * 60);
        meeting.endedAt = now.addSecs(-5 * 60);
        meeting.transcribedAt = now.addSecs(-4 * 60);
        meeting.transcriptEngine = MeetingTranscript::engineName;
        MeetingStore store(MeetingStore::JournalCleaner {});
        QVERIFY(store.save(meeting));
        MeetingTranscript transcript;
        transcript.formatVersion = MeetingTranscript::currentFormatVersion;
        transcript.meetingId = meeting.id;
        transcript.startedAt = meeting.startedAt;
        transcript.endedAt = *meeting.endedAt;
        transcript.engine = MeetingTranscript::engineName;
        TranscriptSegment question;
        question.track = TranscriptSegment::Track::system;
        question.start = 1440;
        question.end = 1443;
        question.text = QStringLiteral("What is the plan for launch?");
        TranscriptSegment reply;
        reply.start = 1444;
        reply.end = 1446;
        reply.text = QStringLiteral("We ship on Friday.");
        transcript.segments = {question, reply};
        QVERIFY(transcript.write(meeting.transcriptURL()));
    }

    // Launches the app into `s` and fires the first assistant shortcut.
    void launchAndTrigger(Session &s, bool windowManager)
    {
        QVERIFY(QDir().mkpath(s.home.runtimeDir()));
        QVERIFY(QFile::setPermissions(s.home.runtimeDir(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(s.bus.start());
        QVERIFY(s.bus.startSecretService());
        QVERIFY(s.xvfb.start());
        if (windowManager) {
            s.openbox = std::make_unique<test::OpenboxSession>(s.xvfb.display());
            QVERIFY(s.openbox->start());
        }

        s.env = test::AppProcess::bareEnvironment();
        s.env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), s.bus.address());
        s.env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        {
            QProcessEnvironment childEnv = s.env;
            childEnv.insert(QLatin1StringView(childVariable), storedKey);
            QProcess child;
            child.setProcessEnvironment(childEnv);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath());
            QVERIFY(child.waitForFinished(60000));
            QCOMPARE(child.exitCode(), 0);
        }
        UserDefaults defaults(UserDefaults::standardFilePath());
        defaults.setValue(QStringLiteral("responseAssistantEnabled"), true);
        defaults.setValue(AnthropicClient::baseAddressKey, s.server.baseUrl());
        // The default collapse key, F17, is on no key of the test server's keymap.
        defaults.setValue(
            ShortcutRegistry::defaultsKey(Shortcuts::responseAssistantCollapse),
            *KeyCombinationText::format(QKeyCombination(
                Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, Qt::Key_C)));
        plantMeeting();
        if (QTest::currentTestFailed())
            return;

        s.env.insert(QStringLiteral("DISPLAY"), s.xvfb.display());
        s.env.insert(QStringLiteral("QT_LOGGING_RULES"),
                     QStringLiteral("org.quenrow.Quenrow.ResponseAssistant.debug=true"));
        s.app = std::make_unique<test::AppProcess>(s.env);
        test::AppProcess &app = *s.app;
        QVERIFY2(app.waitForColdLaunch(), qPrintable(app.stderrLines().join(u'\n')));
        // The key grabs are made after the launch line, in the same pass of the
        // event loop; a hand-over is handled on a later one, after they went out.
        QVERIFY(app.handOverBarrier(QStringLiteral("grabs-1")));
        QVERIFY(xdotool(s.env, {QStringLiteral("key"), QStringLiteral("ctrl+alt+shift+w")}));

        // Admitted: the signpost of a fired shortcut, never a refusal for the key.
        QVERIFY2(app.waitForErrorLine(QStringLiteral("shortcut.fired begin")),
                 qPrintable(app.stderrLines().join(u'\n')));
        // The planted meeting's transcript goes to the server with the stored key.
        QTRY_COMPARE_WITH_TIMEOUT(s.server.requestCount(), 1, 20000);
        const test::ScriptedSseServer::Request request = s.server.requests().constFirst();
        QCOMPARE(request.method, QStringLiteral("POST"));
        QCOMPARE(request.path, QStringLiteral("/v1/messages"));
        const auto key = request.headers.find(QStringLiteral("x-api-key"));
        QVERIFY(key != request.headers.end());
        QCOMPARE(key->second, storedKey);
        QVERIFY(request.body.contains("We ship on Friday."));
    }

private Q_SLOTS:
    void firstShortcutAfterLaunchFindsTheStoredKey()
    {
        bool mustFail = false;
        if (const QString missing = missingTools(false, mustFail); !missing.isEmpty()) {
            if (mustFail)
                QFAIL(qPrintable(missing + QStringLiteral(", and QUENROW_REQUIRE_KEYRING is set")));
            QSKIP(qPrintable(missing));
        }
        Session s;
        launchAndTrigger(s, false);
        if (QTest::currentTestFailed())
            return;
        test::AppProcess &app = *s.app;
        s.server.push(anthropicAnswer(QStringLiteral("Confirm the Friday ship date.")));
        s.server.endBody();
        QVERIFY2(app.waitForErrorLine(QStringLiteral("Anthropic usage:")),
                 qPrintable(app.stderrLines().join(u'\n')));

        test::XClient x(qPrintable(s.xvfb.display()));
        QVERIFY(x.isValid());
        QTRY_COMPARE_WITH_TIMEOUT(titledWindows(x, panelTitle).size(), 1, 10000);
        QVERIFY(app.handOverBarrier(QStringLiteral("assistant-1")));
        QCOMPARE(titledWindows(x, panelTitle).size(), 1);
        QCOMPARE(s.server.requestCount(), 1);
        const QStringList log = app.stderrLines();
        QVERIFY2(log.filter(QStringLiteral("API key")).isEmpty(), qPrintable(log.join(u'\n')));
        QVERIFY2(log.filter(storedKey).isEmpty(), qPrintable(log.join(u'\n')));
        QCOMPARE(app.process().state(), QProcess::Running);
    }

    void heldScrollShortcutScrollsTheAnswer()
    {
        bool mustFail = false;
        if (const QString missing = missingTools(true, mustFail); !missing.isEmpty()) {
            if (mustFail)
                QFAIL(qPrintable(missing + QStringLiteral(", and QUENROW_REQUIRE_KEYRING is set")));
            QSKIP(qPrintable(missing));
        }
        Session s;
        launchAndTrigger(s, true);
        if (QTest::currentTestFailed())
            return;
        test::AppProcess &app = *s.app;
        QStringList paragraphs;
        for (int i = 1; i <= 400; ++i)
            paragraphs
                << QStringLiteral("Point %1 of a long answer to read while speaking.").arg(i);
        s.server.push(anthropicAnswer(paragraphs.join(QStringLiteral("\n\n"))));
        s.server.endBody();
        QVERIFY2(app.waitForErrorLine(QStringLiteral("Anthropic usage:")),
                 qPrintable(app.stderrLines().join(u'\n')));

        test::XClient x(qPrintable(s.xvfb.display()));
        QVERIFY(x.isValid());
        // Another application has the keyboard, as in a call.
        const xcb_window_t other = x.createWindow(QRect(20, 620, 200, 120));
        const auto managed = [&x, other] {
            return !x.property(other, "WM_STATE", x.atom("WM_STATE")).isEmpty();
        };
        if (!QTest::qWaitFor(managed, 3000)) {
            qWarning("openbox left the test's window unmanaged; mapping it again");
            x.remap(other);
        }
        QTRY_VERIFY(managed());
        x.activate(other);
        QTRY_COMPARE(x.inputFocus(), other);
        QVERIFY(xdotool(s.env,
                        {QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")}));

        QTRY_COMPARE_WITH_TIMEOUT(titledWindows(x, panelTitle).size(), 1, 10000);
        const xcb_window_t panel = titledWindows(x, panelTitle).constFirst();
        // Inside the panel's edge, whose border breathes.
        const QRect area =
            QRect(x.rootPosition(panel), x.geometry(panel).size()).adjusted(16, 16, -16, -16);
        QVERIFY2(QRect(0, 0, 1280, 800).contains(area),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(area.x())
                                .arg(area.y())
                                .arg(area.width())
                                .arg(area.height())));
        const auto grab = [&x, &area] { return x.grab(area); };
        QVERIFY(!grab().isNull());
        // Still: the same picture on both sides of a round trip through the app,
        // which spans many frames.
        int barriers = 0;
        const auto still = [&] {
            const QImage before = grab();
            return app.handOverBarrier(QStringLiteral("still-%1").arg(++barriers))
                && grab() == before;
        };
        QVERIFY(QTest::qWaitFor(still, 20000));
        const QImage top = grab();

        QVERIFY(xdotool(s.env, {QStringLiteral("keydown"), QStringLiteral("ctrl+alt+shift+Down")}));
        QElapsedTimer held;
        held.start();
        QVERIFY(QTest::qWaitFor([&] { return grab() != top; }, 10000));
        // Past a tap's eased step (0.16 s) and the hold's start (0.25 s): still moving.
        QVERIFY(QTest::qWaitFor([&] { return held.elapsed() >= 400; }, 5000));
        const QImage later = grab();
        QVERIFY(QTest::qWaitFor([&] { return grab() != later; }, 10000));
        QCOMPARE(x.inputFocus(), other);

        QVERIFY(xdotool(s.env, {QStringLiteral("keyup"), QStringLiteral("ctrl+alt+shift+Down")}));
        QVERIFY(QTest::qWaitFor(still, 20000));
        const QImage stopped = grab();
        QVERIFY(stopped != top);
        QVERIFY(app.handOverBarrier(QStringLiteral("stopped")));
        QCOMPARE(grab(), stopped);
        QCOMPARE(x.inputFocus(), other);
        QCOMPARE(titledWindows(x, panelTitle).size(), 1);

        // Collapsed, the panel stays hidden through the same hold.
        QVERIFY(xdotool(s.env, {QStringLiteral("key"), QStringLiteral("ctrl+alt+shift+c")}));
        QTRY_COMPARE_WITH_TIMEOUT(titledWindows(x, panelTitle).size(), 0, 10000);
        QVERIFY(xdotool(s.env, {QStringLiteral("keydown"), QStringLiteral("ctrl+alt+shift+Down")}));
        QVERIFY(app.handOverBarrier(QStringLiteral("hidden-held")));
        QCOMPARE(titledWindows(x, panelTitle).size(), 0);
        QVERIFY(xdotool(s.env, {QStringLiteral("keyup"), QStringLiteral("ctrl+alt+shift+Down")}));
        QVERIFY(app.handOverBarrier(QStringLiteral("hidden-released")));
        QCOMPARE(titledWindows(x, panelTitle).size(), 0);
        QCOMPARE(x.inputFocus(), other);
        QCOMPARE(s.server.requestCount(), 1);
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
