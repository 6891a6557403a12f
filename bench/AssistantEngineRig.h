#pragma once

// The response assistant's engine as the app wires it, for the benchmarks that
// time a trigger: the real engine, client, keychains, signposter and answer
// panel (offscreen), over the tests' scripted event-stream server, keyring and
// a live transcript that answers at once.

#include "CoordinatorRig.h"
#include "FakeLiveTranscript.h"
#include "FakeSecretStore.h"
#include "ScriptedSseServer.h"
#include "assistant/AnthropicClient.h"
#include "assistant/AnthropicKeychain.h"
#include "assistant/OpenAIClient.h"
#include "assistant/OpenAIKeychain.h"
#include "assistant/ResponseAssistantClient.h"
#include "assistant/ResponseAssistantController.h"
#include "assistant/ResponseAssistantProfileBindingStore.h"
#include "assistant/ResponseAssistantWindow.h"
#include "assistant/TriggerJournal.h"
#include "assistant/ui/ResponseAssistantPanelWindow.h"
#include "base/Clock.h"
#include "meetings/Meeting.h"
#include "platform/paths/DataFolders.h"
#include "platform/screens/ui/QtScreenList.h"
#include "platform/windows/FocusHandoff.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace quenrow::bench {

using SteadyClock = std::chrono::steady_clock;

inline double milliseconds(SteadyClock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Figures
{
    double median;
    double p99;
};

inline Figures figures(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    const size_t rank = std::min(n - 1, size_t(std::ceil(0.99 * double(n))) - 1);
    return {median, values[rank]};
}

[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// Runs the event loop until `done` holds, waiting for events as the app does
// between them rather than spinning; fails the bench after 20 s.
template<typename Predicate>
void spinUntil(Predicate done, const char *what)
{
    if (done())
        return;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(1);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [what] { fail(what); });
    limit.start(20000);
    loop.exec();
}

// Log lines of our own are formatted as in the app but not written: where they
// go is the desktop's cost, and the terminal would swamp the figures. So are
// the offscreen platform's notices of what it cannot do to a window.
inline void quietLogLines()
{
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            if (context.category && qstrncmp(context.category, "org.quenrow.", 12) == 0)
                return;
            if (message.startsWith(QLatin1StringView("This plugin does not support")))
                return;
            if (previous)
                previous(type, context, message);
        });
}

inline QByteArray prose(qsizetype size)
{
    const QByteArray sentence("Shipped the billing migration in six weeks with zero downtime. ");
    QByteArray text;
    while (text.size() < size)
        text += sentence;
    text.truncate(size);
    return text;
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        fail("cannot write a context file");
}

// `count` story files of about 1,000 bytes, in five categories.
inline void writeStories(const QString &folder, int count)
{
    for (int i = 0; i < count; ++i) {
        const QByteArray head = "---\ncategory: Category " + QByteArray::number(i % 5)
            + "\nhook: The time we shipped story " + QByteArray::number(i) + " early\n---\n";
        writeFile(folder + QStringLiteral("/story-number-%1.md").arg(i),
                  head + prose(1'000 - head.size()));
    }
}

// A transcript window of about `bytes` bytes spread over `minutes`, oldest first,
// in the lines the live transcript writes.
inline QString transcriptWindow(qsizetype bytes, int minutes)
{
    const QStringList says {
        QStringLiteral("So what would you do if the rollout slipped by a whole week?"),
        QStringLiteral("We would keep the old path alive behind the flag and tell support."),
        QStringLiteral("And how do you decide which customers move first in that case?"),
        QStringLiteral("The smallest accounts first, then the ones with a named owner."),
    };
    QStringList lines;
    qsizetype size = 0;
    for (int i = 0; size < bytes; ++i) {
        const QString line = QStringLiteral("[%1] AGE %2")
                                 .arg(i % 2 ? QStringLiteral("You") : QStringLiteral("Others"),
                                      says[i % says.size()]);
        lines << line;
        size += line.size() + 1;
    }
    const qsizetype count = lines.size();
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 age =
            qint64(minutes) * 60 * (count - 1 - i) / std::max<qsizetype>(count - 1, 1);
        lines[i].replace(QStringLiteral("AGE"),
                         age == 0 ? QStringLiteral("now") : QStringLiteral("-%1s").arg(age));
    }
    return lines.join(u'\n');
}

// The panel as the engine drives it, passed on to the real one, noting when
// the answer first shows as streaming and when the panel was last shown.
class TimedPanel : public ResponseAssistantPanelControl
{
public:
    explicit TimedPanel(ResponseAssistantWindow &window)
        : m_window(window)
    { }

    void show(std::function<void()> onDismiss, std::function<void()> onRetrigger) override
    {
        lastShowAt = SteadyClock::now();
        m_window.show(std::move(onDismiss), std::move(onRetrigger));
    }
    void hide() override { m_window.hide(); }
    bool isVisible() const override { return m_window.isVisible(); }
    bool beginMeeting(const QUuid &meetingID) override { return m_window.beginMeeting(meetingID); }
    void beginGeneration(const std::optional<QUuid> &meetingID,
                         const ResponseAssistantActionReference &action,
                         const QUuid &generationID) override
    {
        m_window.beginGeneration(meetingID, action, generationID);
    }
    void bindGeneration(const QUuid &meetingID) override { m_window.bindGeneration(meetingID); }
    void setState(const State &state) override
    {
        m_window.setState(state);
        if (state.kind == State::Kind::streaming && !streamingAt)
            m_streamingShown = true;
        if (m_together == 0)
            noteStreaming();
    }
    // Changes made together reach the screen when they end, not before.
    void changeTogether(const std::function<void()> &changes) override
    {
        ++m_together;
        m_window.changeTogether(changes);
        --m_together;
        if (m_together == 0)
            noteStreaming();
    }
    bool completeGeneration(const ResponseAssistantGenerationSnapshot &snapshot,
                            const QUuid &meetingID) override
    {
        return m_window.completeGeneration(snapshot, meetingID);
    }
    void completeDoubleClick(const QString &content, const QUuid &generationID,
                             const QUuid &meetingID) override
    {
        m_window.completeDoubleClick(content, generationID, meetingID);
    }
    void setSteeringOpen(bool open) override { m_window.setSteeringOpen(open); }
    void showPreviousGeneration() override { m_window.showPreviousGeneration(); }
    void showNextGeneration() override { m_window.showNextGeneration(); }
    void scroll(ResponseAssistantScrollDirection direction) override { m_window.scroll(direction); }
    void endScroll(ResponseAssistantScrollDirection direction) override
    {
        m_window.endScroll(direction);
    }
    void setLastTTFBMillis(std::optional<qint64> millis) override
    {
        m_window.setLastTTFBMillis(millis);
    }
    void setLastDiagnostics(const std::optional<ResponseDiagnostics> &diagnostics) override
    {
        m_window.setLastDiagnostics(diagnostics);
    }
    void setLastEffortTier(std::optional<ResponseEffort> tier) override
    {
        m_window.setLastEffortTier(tier);
    }
    void setLastContextFileCount(std::optional<qint64> count) override
    {
        m_window.setLastContextFileCount(count);
    }
    ResponseAssistantSteering &steering() override { return m_window.steering(); }
    void setOnToggleSteering(std::function<void()> action) override
    {
        m_window.setOnToggleSteering(std::move(action));
    }
    void setOnSubmitSteering(std::function<void()> action) override
    {
        m_window.setOnSubmitSteering(std::move(action));
    }

    State::Kind kind() const { return m_window.latestState().kind; }

    std::optional<SteadyClock::time_point> streamingAt;
    std::optional<SteadyClock::time_point> lastShowAt;

private:
    void noteStreaming()
    {
        if (std::exchange(m_streamingShown, false))
            streamingAt = SteadyClock::now();
    }

    ResponseAssistantWindow &m_window;
    int m_together = 0;
    bool m_streamingShown = false;
};

// Keeps the keyboard where it is: offscreen there is no desktop to hand it to.
class NoFocusHandoff : public FocusHandoff
{
public:
    void takeFocus(quintptr) override { }
    void returnFocus(quintptr) override { }
};

// The engine on the system clock, with an Anthropic key, not recording. Needs a
// QApplication; call make() once the context folder and the window are set.
struct AssistantEngineRig
{
    AssistantEngineRig()
    {
        recording.make();
        recording.defaults.setValue(AnthropicClient::baseAddressKey, server.baseUrl());
        recording.defaults.setValue(OpenAIClient::baseAddressKey, server.baseUrl());
        recording.preferences.setResponseAssistantEnabled(true);
        secrets.setItem(DataFolders::anthropicKeychainService, ResponseAssistantKeychain::account,
                        "sk-ant-bench");
        anthropic = std::make_unique<AnthropicKeychain>(secrets);
        openAI = std::make_unique<OpenAIKeychain>(secrets);
        spinUntil([this] { return !anthropic->isReading() && !openAI->isReading(); },
                  "the keyring never answered");

        Meeting meeting;
        meeting.id = meetingID;
        meeting.title = QStringLiteral("Final round with the platform team");
        meeting.startedAt = Clock::system().now().addSecs(-80 * 60);
        if (!recording.store.save(meeting))
            fail("cannot save the meeting");
    }

    ResponseAssistantProfile profile() const
    {
        return ResponseAssistantProfile::profile(
            recording.preferences.responseAssistantActiveProfileID());
    }
    QString contextFolder() const
    {
        return DataFolders::responseAssistantContextDirectory(profile().contextDirectoryID());
    }

    ResponseAssistantController &
    make(std::function<void(const ResponseAssistantController::JournalHandOff &)> onHandOff = {})
    {
        ResponseAssistantController::Services services {
            *recording.coordinator,
            live,
            recording.store,
            bindings,
            recording.preferences,
            panel,
            client,
            *anthropic,
            *openAI,
            Clock::system(),
            signposter,
            [](int days) { TriggerJournal::pruneOlderThan(days, Clock::system()); },
            std::move(onHandOff)};
        controller = std::make_unique<ResponseAssistantController>(std::move(services));
        return *controller;
    }

    // The streamed reply has ended, the panel has its answer or error, the
    // connection is back for the next request and the journal is written; none
    // of this is measured.
    void settle()
    {
        spinUntil([this] { return server.allSent(); }, "the reply was never sent");
        TriggerJournal::waitForBackgroundWork();
        QElapsedTimer pause;
        pause.start();
        spinUntil([&pause] { return pause.elapsed() >= 2; }, "");
    }

    const QUuid meetingID =
        QUuid::fromString(QStringLiteral("{7A3F10C2-5B1E-4C8D-9E27-3D04B6A1F5E9}"));
    test::CoordinatorRig recording;
    test::ScriptedSseServer server;
    test::FakeSecretStore secrets;
    std::unique_ptr<AnthropicKeychain> anthropic;
    std::unique_ptr<OpenAIKeychain> openAI;
    ResponseAssistantProfileBindingStore bindings;
    QtScreenList screens;
    NoFocusHandoff focus;
    ResponseAssistantWindow window {{recording.preferences, screens, Clock::system(), focus,
                                     ResponseAssistantPanelWindow::factory()}};
    TimedPanel panel {window};
    ResponseAssistantClient client {recording.defaults};
    test::FakeLiveTranscript live;
    Signposter signposter {&ResponseAssistantController::signpostCategory};
    std::unique_ptr<ResponseAssistantController> controller;
};

// One Anthropic event as the provider frames it.
inline QByteArray anthropicEvent(const char *type, QJsonObject object)
{
    object.insert(QStringLiteral("type"), QLatin1StringView(type));
    return QByteArray("event: ") + type
        + "\ndata: " + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n\n";
}

inline QByteArray messageStart(qint64 inputTokens, qint64 cacheReadTokens)
{
    return anthropicEvent("message_start",
                          {{"message",
                            QJsonObject {{"id", "msg_bench"},
                                         {"type", "message"},
                                         {"role", "assistant"},
                                         {"usage",
                                          QJsonObject {{"input_tokens", inputTokens},
                                                       {"cache_creation_input_tokens", 0},
                                                       {"cache_read_input_tokens", cacheReadTokens},
                                                       {"output_tokens", 1}}}}}});
}

inline QByteArray textDelta(const QString &text)
{
    return anthropicEvent(
        "content_block_delta",
        {{"index", 0}, {"delta", QJsonObject {{"type", "text_delta"}, {"text", text}}}});
}

inline QByteArray messageEnd(qint64 outputTokens)
{
    return anthropicEvent("message_delta",
                          {{"delta", QJsonObject {{"stop_reason", "end_turn"}}},
                           {"usage", QJsonObject {{"output_tokens", outputTokens}}}})
        + anthropicEvent("message_stop", {});
}

} // namespace quenrow::bench
