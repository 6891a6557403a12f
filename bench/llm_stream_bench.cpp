// Measures what our own code adds to a streamed language-model answer, against
// the scripted event-stream server on loopback: from stream() to the request's
// last byte at the server, and from a text_delta frame leaving the server to its
// event at the consumer, over many requests on one keep-alive connection; then
// the decoding cost of a text delta, alone and through a whole stream.
//
//     bench_llm_stream [requests] [deltas] [prompt characters] [anthropic|openai]

#include "ScriptedSseServer.h"
#include "assistant/AnthropicClient.h"
#include "assistant/AnthropicSseLineProcessor.h"
#include "assistant/OpenAIClient.h"
#include "assistant/OpenAIEventDecoder.h"
#include "assistant/ResponseAssistantClient.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/processes/HeapPolicy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace quenrow;
using namespace quenrow::test;
using Clock = std::chrono::steady_clock;

namespace {

// One provider's stream: its opening event, a text delta, and its ending.
struct Script
{
    // Each field holds whole events closed by a blank line, because a decoder gives out an event
    // only at its blank line. The measuring loop takes one item after `start` and treats the next
    // as the timed delta, so `start` must yield exactly one item.
    QByteArray start;
    QByteArray delta;
    QByteArray end;
};

const Script anthropicScript {
    "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\","
    "\"type\":\"message\",\"role\":\"assistant\",\"content\":[],\"usage\":{\"input_tokens\":25,"
    "\"cache_creation_input_tokens\":0,\"cache_read_input_tokens\":2048,\"output_tokens\":1}}}\n\n",
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
    "{\"type\":\"text_delta\",\"text\":\"Hello there, \"}}\n\n",
    "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":"
    "{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":12}}\n\n"
    "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"};

// The opening carries a short text delta of its own behind the created event, so the delta timed
// later is not the first text of the answer.
const Script openAIScript {
    "event: response.created\ndata: {\"type\":\"response.created\",\"sequence_number\":0,"
    "\"response\":{\"id\":\"resp_1\",\"status\":\"in_progress\",\"output\":[]}}\n\n"
    "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\","
    "\"item_id\":\"msg_1\",\"output_index\":0,\"content_index\":0,\"delta\":\"Hi\"}\n\n",
    "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\","
    "\"item_id\":\"msg_1\",\"output_index\":0,\"content_index\":0,\"delta\":\"Hello there, \"}\n\n",
    "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{\"id\":"
    "\"resp_1\",\"status\":\"completed\",\"service_tier\":\"default\",\"usage\":{\"input_tokens\":"
    "1000,\"input_tokens_details\":{\"cached_tokens\":800},\"output_tokens\":50}}}\n\n"};

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Figures
{
    double median;
    double p99;
};

// Takes a copy because it sorts. The list must not be empty: n - 1 would wrap around.
Figures figures(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    // Nearest rank: for 200 values, ceil(198) - 1 = 197, the 198th smallest. Below 100 values it
    // is simply the largest, as with 10, where ceil(9.9) - 1 = 9.
    const size_t rank = std::min(n - 1, size_t(std::ceil(0.99 * double(n))) - 1);
    return {median, values[rank]};
}

// Runs the event loop until `done` holds.
template<typename Predicate>
bool spinUntil(Predicate done, int limitMs = 10000)
{
    // Turns the loop without sleeping, so a condition is noticed quickly at the price of a busy
    // core. The condition is tested before the time limit, so one that already holds succeeds
    // without running any events.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// The next item and when it reached the consumer.
std::optional<std::pair<ResponseAssistantStream::Item, Clock::time_point>>
nextTimed(ResponseAssistantStream &stream)
{
    std::optional<std::pair<ResponseAssistantStream::Item, Clock::time_point>> result;
    QEventLoop loop;
    auto task = stream.next().then([&](ResponseAssistantStream::Item item) {
        // The time is taken inside the continuation, before the local loop wakes up, so leaving
        // that loop is not counted.
        result.emplace(std::move(item), Clock::now());
        loop.quit();
    });
    // An item that was already waiting runs the continuation at once. Its quit() then comes before
    // exec() and has no effect, so entering the loop would wait out the full 10 s. When that limit
    // does pass without an item, the result is empty.
    if (!result) {
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return result;
}

bool isEnd(const ResponseAssistantStream::Item &item)
{
    return std::holds_alternative<ResponseAssistantStreamEnd>(item);
}

} // namespace

int main(int argc, char **argv)
{
    HeapPolicy::keepFreedMemoryForReuse(); // as the app does
    QCoreApplication app(argc, argv);
    const int requests = argc > 1 ? std::atoi(argv[1]) : 200;
    const int deltas = argc > 2 ? std::atoi(argv[2]) : 10000;
    // Characters of the cached system prompt; the user message adds 8,000.
    const int promptChars = argc > 3 ? std::atoi(argv[3]) : 20000;
    // Any other word, or none, selects Anthropic.
    const bool openAI = argc > 4 && qstrcmp(argv[4], "openai") == 0;
    const Script &script = openAI ? openAIScript : anthropicScript;
    const auto provider =
        openAI ? ResponseAssistantProvider::openAI : ResponseAssistantProvider::anthropic;

    QTemporaryDir home;
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.json")));
    ScriptedSseServer server;
    // Both providers are pointed at the loopback server, so the choice of provider changes only
    // the request and the script.
    defaults.setValue(AnthropicClient::baseAddressKey, server.baseUrl());
    defaults.setValue(OpenAIClient::baseAddressKey, server.baseUrl());
    ResponseAssistantClient client(defaults);
    // Built once and used for each request, so putting the text together stays outside the
    // measured spans.
    const ResponseAssistantRequest request = ResponseAssistantRequest::realCall(
        QString(promptChars, u'r'), QString(), {}, QString(8000, u't'),
        openAI ? QStringLiteral("gpt-5.6-sol") : QStringLiteral("claude-opus-5"), true, 4000,
        QStringLiteral("adaptive"), QStringLiteral("high"));

    std::vector<double> toServer, toConsumer;
    for (int i = 0; i < requests; ++i) {
        // Read before stream() is called, so that a higher count can only mean this request.
        const qsizetype before = server.requestCount();
        const auto started = Clock::now();
        auto stream = client.stream(provider, request, QStringLiteral("sk-bench"));
        if (!spinUntil([&] { return server.requestCount() > before; })) {
            std::fprintf(stderr, "request %d never arrived\n", i);
            return 1;
        }
        // Uses the server's own arrival time, so the delay until the polling above notices it does
        // not enter the figure.
        toServer.push_back(ms(server.requests().constLast().receivedAt - started));

        server.push(script.start);
        // The opening item must be consumed first, or the next item read would be this one and not
        // the timed delta.
        if (!nextTimed(*stream))
            return 1;
        // The index the delta's write will have in the server's list. It is taken after the
        // opening has arrived, so that frame is already counted: with one write recorded so far,
        // the delta's is at(1).
        const qsizetype sentBefore = server.sentAt().size();
        server.push(script.delta);
        const auto delta = nextTimed(*stream);
        // The write must be in the server's list before at(sentBefore) is read, or the index would
        // lie past its end.
        if (!delta || !spinUntil([&] { return server.sentAt().size() > sentBefore; }))
            return 1;
        toConsumer.push_back(ms(delta->second - server.sentAt().at(sentBefore)));

        server.push(script.end);
        server.endBody();
        // Reads on to the end of the stream, so that no leftover event reaches the next round.
        for (auto item = nextTimed(*stream); item && !isEnd(item->first);
             item = nextTimed(*stream)) { }
        // Let the finished reply read the end of its body and hand its connection
        // back before the next request; this time is not measured.
        spinUntil([&] { return server.allSent(); });
        QElapsedTimer settle;
        settle.start();
        // Keeps the event loop running for at least 2 ms, where a plain sleep would leave the
        // reply unfinished.
        spinUntil([&] { return settle.elapsed() >= 2; });
    }
    const auto all = server.requests();
    // The client's port stays the same as long as its TCP connection does, so one port throughout
    // means one connection was reused.
    const bool oneConnection = std::all_of(all.begin(), all.end(), [&](const auto &r) {
        return r.remotePort == all.constFirst().remotePort;
    });

    const Figures send = figures(toServer);
    const Figures receive = figures(toConsumer);
    std::printf("%s, requests: %d of %d + 8000 characters on %s\n", openAI ? "OpenAI" : "Anthropic",
                requests, promptChars,
                oneConnection ? "one keep-alive connection" : "SEVERAL connections");
    std::printf("stream() to last request byte at the server: median %.3f ms, p99 %.3f ms\n",
                send.median, send.p99);
    std::printf("text_delta frame sent to event at the consumer: median %.3f ms, p99 %.3f ms\n",
                receive.median, receive.p99);

    // Decoding alone: the lines of `deltas` text delta events.
    const QStringList lines = QString::fromUtf8(script.delta).split(u'\n');
    qsizetype emitted = 0;
    // The count is printed beside the number of deltas, so a decoder that drops events shows up.
    const auto count = [&emitted](const AnthropicStreamEvent &) { ++emitted; };
    AnthropicSseLineProcessor anthropicLines;
    OpenAIEventDecoder openAILines;
    const auto decodeStart = Clock::now();
    for (int i = 0; i < deltas; ++i) {
        for (const QString &line : lines) {
            if (openAI)
                openAILines.process(line, count);
            else
                anthropicLines.process(line, count);
        }
    }
    const double decodeMs = ms(Clock::now() - decodeStart);
    // Milliseconds times 1000 over the count: 5 ms for 10,000 deltas is 0.50 us each.
    std::printf("%d deltas decoded: %.2f us each (%lld events)\n", deltas,
                decodeMs * 1000.0 / deltas, static_cast<long long>(emitted));

    // And through a whole stream: bytes in, events out at the consumer.
    auto stream = client.stream(provider, request, QStringLiteral("sk-bench"));
    // Queued without waiting for the request, so whatever remains of sending it falls inside the
    // measured span and is spread over the deltas.
    server.push(script.start);
    QByteArray body;
    // Joined before the clock starts and pushed as one block, so many events arrive together and
    // the cost per delta is not that of one network read each.
    for (int i = 0; i < deltas; ++i)
        body += script.delta;
    const auto streamStart = Clock::now();
    server.push(body);
    server.push(script.end);
    server.endBody();
    qsizetype received = 0;
    // Counts each item except the end, the opening one included, so the total can be above the
    // number of deltas. The time is still divided by the deltas.
    for (auto item = nextTimed(*stream); item && !isEnd(item->first); item = nextTimed(*stream))
        ++received;
    const double streamMs = ms(Clock::now() - streamStart);
    std::printf("%d deltas streamed to the consumer: %.2f us each (%lld events)\n", deltas,
                streamMs * 1000.0 / deltas, static_cast<long long>(received));
    return 0;
}
