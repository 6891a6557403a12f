// What the journal record of a finished generation costs the main thread: the
// prompt's hash and building the record, up to handing it to the writer thread
// (the file itself is written there and not counted). Measured in the real
// engine, whose generations fail at once on an overloaded provider (the
// scripted server on loopback), from the journal hand-off to the panel being
// shown the failure, with a system prompt of exactly 500,000 bytes and a
// 60 KB transcript window. Prints the median and the 99th percentile, and the
// median of the prompt's hash alone; the target is a median under 2 ms. The
// first three generations are not counted.
//
//     bench_trigger_journal [generations]

#include "AssistantEngineRig.h"
#include "platform/processes/HeapPolicy.h"

#include <QApplication>
#include <QDir>

using namespace quenrow;
using namespace quenrow::bench;

namespace {

constexpr int warmUps = 3;
constexpr qsizetype promptBytes = 500'000;

qsizetype systemPromptBytes(const AssistantEngineRig &rig)
{
    const ResponseAssistantProfile profile = rig.profile();
    const auto context = profile.loadContextWithInventory(Clock::system());
    const QString overriding =
        rig.recording.preferences.responseAssistantSharedInstructionsOverride(profile.id);
    return ResponseAssistantController::cacheablePrefix(profile, overriding, context.text)
        .toUtf8()
        .size();
}

// Notes of plain text whose last one is sized so that the system prompt, the
// instructions and the context blocks together, comes to exactly `promptBytes`.
void fillContext(const AssistantEngineRig &rig)
{
    const QString folder = rig.contextFolder();
    const QString last = folder + QStringLiteral("/notes-23.md");
    for (int i = 0; i < 24; ++i)
        writeFile(folder + QStringLiteral("/notes-%1.md").arg(i, 2, 10, QLatin1Char('0')),
                  prose(20'000));
    writeFile(last, prose(20'000 + promptBytes - systemPromptBytes(rig)));
    if (systemPromptBytes(rig) != promptBytes)
        fail("the system prompt cannot be brought to 500,000 bytes");
}

} // namespace

int main(int argc, char *argv[])
{
    HeapPolicy::keepFreedMemoryForReuse(); // as the app does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int generations = args.size() > 1 ? args[1].toInt() : 101;
    if (generations < 1)
        fail("usage: bench_trigger_journal [generations]");
    quietLogLines();

    AssistantEngineRig rig;
    fillContext(rig);
    rig.live.snapshot = {transcriptWindow(60'000, 75), rig.meetingID, std::nullopt, false};
    test::ScriptedSseServer::Reply overloaded;
    overloaded.status = 529;
    overloaded.streamed = false;
    overloaded.headers = {{QStringLiteral("content-type"), QStringLiteral("application/json")}};
    overloaded.body =
        R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
    rig.server.setReply(overloaded);

    std::optional<SteadyClock::time_point> handedOffAt;
    QString journalledPrompt;
    ResponseAssistantController &controller =
        rig.make([&](const ResponseAssistantController::JournalHandOff &entry) {
            journalledPrompt = entry.systemPromptCached;
            handedOffAt = SteadyClock::now();
        });

    std::vector<double> times;
    for (int i = 0; i < warmUps + generations; ++i) {
        handedOffAt.reset();
        controller.trigger(1);
        spinUntil([&] { return rig.panel.kind() == ResponseAssistantWindowState::Kind::error; },
                  "the generation never failed");
        // The failure is shown right after the record is handed to the writer.
        if (!handedOffAt || !rig.panel.lastShowAt || *rig.panel.lastShowAt < *handedOffAt)
            fail("the generation was not journalled before its failure showed");
        if (i >= warmUps)
            times.push_back(milliseconds(*rig.panel.lastShowAt - *handedOffAt));
        rig.settle();
    }
    const qsizetype files =
        QDir(DataFolders::responseAssistantJournalDirectory()).entryList(QDir::Files).size();
    if (files != warmUps + generations)
        fail("not every generation left its journal file");

    // The prompt's hash alone, the part that grows with the prompt.
    std::vector<double> hashTimes;
    for (int i = 0; i < generations; ++i) {
        const auto started = SteadyClock::now();
        const QString hash = ResponseAssistantController::systemPromptHash(journalledPrompt);
        hashTimes.push_back(milliseconds(SteadyClock::now() - started));
        if (hash.size() != 12)
            fail("the prompt's hash is not 12 digits");
    }

    const Figures record = figures(times);
    std::printf("journal record of %d generations (system prompt of %lld bytes): median %.3f ms, "
                "p99 %.3f ms (target: median under 2 ms)\n",
                generations, qlonglong(journalledPrompt.toUtf8().size()), record.median,
                record.p99);
    std::printf("of which the prompt's hash alone: median %.3f ms\n", figures(hashTimes).median);
    return 0;
}
