// Our own time to first token: the real engine, from a trigger to the answer's
// first text in the real answer panel (offscreen), against the scripted
// event-stream server on loopback, which streams its first delta as soon as the
// request has arrived. The context folder holds 20 files of 400 KB in all and 30
// story files, the live transcript answers at once with a 75-minute window of
// 60 KB, and the meeting's thread holds 80 exchanges. Two spans, both on the
// monotonic clock: trigger() to the request's last byte at the server, and the
// first text delta's write at the server to the panel's streaming state.
// Prints the median and the 99th percentile of each; the targets are medians
// under 5 ms and 1 ms. The panel stays on screen between triggers (its first
// showing is bench_response_assistant_panel's), and the first three triggers
// are not counted.
//
//     bench_generation_run [triggers]

#include "AssistantEngineRig.h"
#include "platform/processes/HeapPolicy.h"

#include <QApplication>
#include <QJsonArray>

using namespace quenrow;
using namespace quenrow::bench;

namespace {

constexpr int warmUps = 3;
constexpr int threadExchanges = 80;

const QString firstText = QStringLiteral("Ask what the rollout depends on, ");

// The rest of an answer of about 800 characters, in 20-character deltas.
QByteArray answerRest()
{
    const QString rest = QString::fromUtf8(prose(800 - firstText.size()).replace(". ", ".\n- "));
    QByteArray bytes;
    for (qsizetype at = 0; at < rest.size(); at += 20)
        bytes += textDelta(rest.mid(at, 20));
    return bytes;
}

void fillContext(const QString &folder)
{
    for (int i = 0; i < 20; ++i)
        writeFile(folder + QStringLiteral("/notes-%1.md").arg(i, 2, 10, QLatin1Char('0')),
                  prose(20'000));
    writeStories(folder, 30);
}

// 80 earlier answers of about 800 characters each.
void fillThread(ResponseAssistantController &controller, const QUuid &meeting,
                const ResponseAssistantProfile &profile, const QString &model)
{
    ResponseAssistantThreadStore &thread = controller.threadStore();
    const ResponseAssistantActionReference action = profile.actionReferences().constFirst();
    for (int i = 0; i < threadExchanges; ++i) {
        const auto prepared = thread.prepare(meeting, model);
        ResponseAssistantAttemptRunner::Outcome outcome;
        outcome.responseContent = QStringLiteral("- Answer %1: ").arg(i)
            + QString::fromUtf8(prose(780).replace(". ", ".\n- "));
        outcome.stopReason = AnthropicStopReason {};
        outcome.lastAttemptUsageForContext.inputTokens = 20'000;
        thread.accept(meeting, action, outcome, prepared,
                      ResponseAssistantThreadStore::engineExchangeCap);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    HeapPolicy::keepFreedMemoryForReuse(); // as the app does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int triggers = args.size() > 1 ? args[1].toInt() : 101;
    if (triggers < 1)
        fail("usage: bench_generation_run [triggers]");
    quietLogLines();

    AssistantEngineRig rig;
    fillContext(rig.contextFolder());
    rig.live.snapshot = {transcriptWindow(60'000, 75), rig.meetingID, std::nullopt, false};
    ResponseAssistantController &controller = rig.make();
    fillThread(controller, rig.meetingID, rig.profile(),
               rig.recording.preferences.responseAssistantModel());

    // Usage well under the model's context threshold, so the thread is never compacted.
    const QByteArray start = messageStart(20'000, 105'000);
    const QByteArray firstDelta = textDelta(firstText);
    const QByteArray rest = answerRest() + messageEnd(210);

    std::vector<double> toServer, toPanel;
    for (int i = 0; i < warmUps + triggers; ++i) {
        const qsizetype requestsBefore = rig.server.requestCount();
        const qsizetype framesBefore = rig.server.sentAt().size();
        rig.server.push(start);
        rig.server.push(firstDelta);
        rig.panel.streamingAt.reset();

        const auto triggered = SteadyClock::now();
        controller.trigger(1);
        spinUntil([&] { return rig.panel.streamingAt.has_value(); },
                  "the answer never showed as streaming");
        spinUntil([&] { return rig.server.requestCount() > requestsBefore; },
                  "the request never arrived");
        spinUntil([&] { return rig.server.sentAt().size() > framesBefore + 1; },
                  "the first delta was never written");
        const auto request = rig.server.requests().constLast();
        const auto deltaWritten = rig.server.sentAt().at(framesBefore + 1);
        if (i >= warmUps) {
            toServer.push_back(milliseconds(request.receivedAt - triggered));
            toPanel.push_back(milliseconds(*rig.panel.streamingAt - deltaWritten));
        }

        rig.server.push(rest);
        rig.server.endBody();
        spinUntil([&] { return rig.panel.kind() == ResponseAssistantWindowState::Kind::done; },
                  "the answer never finished");
        rig.settle();
    }

    const auto requests = rig.server.requests();
    const QJsonObject body = QJsonDocument::fromJson(requests.constLast().body).object();
    const qsizetype messages = body.value(QStringLiteral("messages")).toArray().size();
    if (messages != 2 * threadExchanges + 1
        || body.value(QStringLiteral("max_tokens")).toInteger() != 4000)
        fail("the request does not carry the thread and the answer's token cap");
    const bool oneConnection = std::all_of(requests.begin(), requests.end(), [&](const auto &r) {
        return r.remotePort == requests.constFirst().remotePort;
    });

    const Figures send = figures(toServer);
    const Figures show = figures(toPanel);
    std::printf("generation run: %d triggers, requests of %lld bytes (%lld messages) on %s\n",
                triggers, qlonglong(requests.constLast().body.size()), qlonglong(messages),
                oneConnection ? "one keep-alive connection" : "SEVERAL connections");
    std::printf("trigger to last request byte at the server: median %.3f ms, p99 %.3f ms "
                "(target: median under 5 ms)\n",
                send.median, send.p99);
    std::printf("first delta written to the panel's streaming state: median %.3f ms, p99 %.3f ms "
                "(target: median under 1 ms)\n",
                show.median, show.p99);
    std::printf("read beside bench_prompt_assembly and bench_llm_stream of the same run\n");
    return 0;
}
