/*
 * Drives streamed requests against a scripted server object and checks how they behave on the
 * wire. The first test sends two large requests through one client and then inspects the client's
 * own socket through /proc, so it depends on Linux. The second leaves the client out and hands a
 * network reply straight to the exchange, whose handlers note each callback in a list that is
 * compared in order. The script decides when data flows, and the QTRY macros keep the event loop
 * turning until both sides have caught up.
 */
#include "ScriptedSseServer.h"
#include "StreamTesting.h"
#include "assistant/AnthropicClient.h"
#include "assistant/EventStreamExchange.h"
#include "assistant/OpenAIClient.h"
#include "assistant/ResponseAssistantClient.h"
#include "platform/defaults/UserDefaults.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// Whether the socket of this process bound to local port `port` has Nagle's algorithm
// off; none when there is no such socket.
std::optional<bool> lowDelayOfLocalPort(int port)
{
    // Where /proc cannot be opened the answer is none, which the caller's comparison with true
    // counts as a failure.
    DIR *fds = opendir("/proc/self/fd");
    if (!fds)
        return std::nullopt;
    std::optional<bool> found;
    while (const dirent *entry = readdir(fds)) {
        // The entries "." and ".." become 0 through atoi, so descriptor 0 is merely looked at more
        // than once. A descriptor that is no socket makes getsockname fail and is skipped.
        const int fd = std::atoi(entry->d_name);
        sockaddr_in address {};
        socklen_t length = sizeof address;
        // The port is stored in network byte order, hence ntohs. An IPv6 socket is passed over by
        // its family, so the connection has to be IPv4 to be found.
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0
            || address.sin_family != AF_INET || ntohs(address.sin_port) != port)
            continue;
        int value = 0;
        // getsockname has stored the address size in length, so it must be set again for the int
        // option.
        length = sizeof value;
        if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0)
            found = value != 0;
    }
    closedir(fds);
    return found;
}

} // namespace

class TestEventStreamExchange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void largeRequestsOnAReusedConnectionLeaveAtOnce_data()
    {
        QTest::addColumn<bool>("openAI");
        QTest::addColumn<QByteArray>("fixture");
        QTest::addColumn<QString>("model");

        // Each row pairs a provider with an answer in that provider's own event format, so the
        // transport is tested through both.
        QTest::newRow("anthropic") << false << aiFixture("messages-hello.sse") << "claude-opus-5";
        QTest::newRow("openai") << true << aiFixture("responses-hello.sse") << "gpt-5.6-sol";
    }

    // Qt writes a body in 16 KiB pieces without TCP_NODELAY: on a keep-alive
    // connection the last piece would wait for the server's delayed acknowledgement.
    void largeRequestsOnAReusedConnectionLeaveAtOnce()
    {
        QFETCH(bool, openAI);
        QFETCH(QByteArray, fixture);
        QFETCH(QString, model);

        QTemporaryDir home;
        UserDefaults defaults(home.filePath(QStringLiteral("defaults.json")));
        ScriptedSseServer server;
        // Both base addresses point at the server although a row uses one of them, so neither
        // provider can reach a real host.
        defaults.setValue(AnthropicClient::baseAddressKey, server.baseUrl());
        defaults.setValue(OpenAIClient::baseAddressKey, server.baseUrl());
        ResponseAssistantClient client(defaults);
        // 20000 characters exceed one 16 KiB piece (16384 bytes), so each request needs at least a
        // second piece, the one that could be held back.
        const auto request = ResponseAssistantRequest::realCall(
            QString(20000, u'r'), QString(), {}, QStringLiteral("What now?"), model, false, 4000,
            QStringLiteral("adaptive"), QStringLiteral("high"));

        for (int round = 0; round < 2; ++round) {
            auto stream = client.stream(openAI ? ResponseAssistantProvider::openAI
                                               : ResponseAssistantProvider::anthropic,
                                        request, QStringLiteral("sk-test"));
            QTRY_COMPARE(server.requestCount(), round + 1);
            server.push(fixture);
            server.endBody();
            QCOMPARE(readToEnd(*stream).constLast(), "end");
            QTRY_VERIFY(server.allSent());
            const auto recorded = server.requests().constLast();
            QVERIFY(recorded.body.size() > 20000);
            // The port the server saw as remote is the local port of the client's end, so the
            // lookup finds the client's socket and not the server's.
            QTRY_VERIFY(lowDelayOfLocalPort(recorded.remotePort) == std::optional<bool>(true));
            // The connection is free again once its reply is over.
            QTRY_VERIFY(client.findChildren<QNetworkReply *>().isEmpty());
        }
        const auto all = server.requests();
        // The same client port twice means one TCP connection. Without this check the second round
        // could pass on a fresh connection and prove nothing about reuse.
        QCOMPARE(all.at(1).remotePort, all.at(0).remotePort);
    }

    // A server that stops sending is a time-out of its own, not the "Operation
    // canceled" of a consumer that let the stream go.
    void silentServerEndsWithTheIdleTimeout()
    {
        ScriptedSseServer server;
        QNetworkAccessManager network;
        QNetworkRequest request =
            EventStreamExchange::request(QUrl(server.baseUrl() + QStringLiteral("/v1/stream")));
        // Given in milliseconds, while the handler reports seconds: 1000 here becomes "idle 1"
        // below.
        request.setTransferTimeout(1000);
        QStringList seen;
        EventStreamExchange::Handlers handlers;
        handlers.line = [&seen](const QString &line) {
            seen << QStringLiteral("line ") + line;
            return false;
        };
        handlers.endOfBody = [&seen] { seen << QStringLiteral("end"); };
        handlers.httpFailure = [&seen](int status, const QString &) {
            seen << QStringLiteral("http %1").arg(status);
        };
        handlers.networkFailure = [&seen](QNetworkReply::NetworkError, const QString &message) {
            seen << QStringLiteral("network ") + message;
        };
        handlers.invalidResponse = [&seen] { seen << QStringLiteral("invalid"); };
        handlers.idleTimeout = [&seen](int seconds) {
            seen << QStringLiteral("idle %1").arg(seconds);
        };
        // Queued before the request is posted, and the body is never ended, so the server falls
        // silent after this one line.
        server.push("data: first\n");
        EventStreamExchange exchange(network.post(request, QByteArray("{}")), handlers);
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 10000);
        // The exact list also shows that the time-out reached neither the network failure handler
        // nor the end handler.
        QCOMPARE(seen, (QStringList {"line data: first", "idle 1"}));
        // A request straight from the factory waits sixty seconds; the shorter limit above applied
        // to that one request.
        QCOMPARE(EventStreamExchange::request(QUrl("https://example.com")).transferTimeout(),
                 60000);
    }
};

QTEST_GUILESS_MAIN(TestEventStreamExchange)
#include "tst_EventStreamExchange.moc"
