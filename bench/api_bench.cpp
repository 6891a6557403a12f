// Measures authenticated GET /v1/meetings on the loopback API over one kept-alive
// connection, with a store of many meetings, and prints the median and the 95th
// percentile.
//
//     bench_api [meetings] [requests]

#include "FakeSecretStore.h"
#include "MeetingFixtures.h"
#include "api/ConsumerStore.h"
#include "api/LocalAPIServer.h"
#include "base/SystemClock.h"
#include "base/Uuid.h"
#include "meetings/Meeting.h"
#include "meetings/MeetingStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <future>
#include <httplib.h>
#include <vector>

using namespace quenrow;

namespace {

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args[1].toInt() : 10000;
    const int requests = args.size() > 2 ? args[2].toInt() : 1000;

    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QLoggingCategory::setFilterRules(QStringLiteral("org.quenrow.Quenrow.*.info=false"));
    bench::fillRecordings(count);

    MeetingStore store({});
    store.rescan();
    test::FakeSecretStore secrets;
    ConsumerStore consumers(secrets, Clock::system());
    consumers.load();
    const Consumer consumer = consumers.createConsumer(QStringLiteral("Bench"), false);
    LocalAPIServer server(store, consumers, Clock::system());
    server.start();
    if (!server.port()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const int port = int(*server.port());

    // The client runs on its own thread; the handlers need this one.
    auto run = std::async(std::launch::async, [&] {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        client.set_default_headers({{"Host", "127.0.0.1:" + std::to_string(port)},
                                    {"Authorization", "Bearer " + consumer.token.toStdString()}});
        std::vector<double> times;
        size_t bodyBytes = 0;
        for (int i = 0; i < requests; ++i) {
            QElapsedTimer timer;
            timer.start();
            const auto result = client.Get("/v1/meetings");
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (!result || result->status != 200)
                return std::make_pair(std::vector<double>(), size_t(0));
            bodyBytes = result->body.size();
        }
        return std::make_pair(times, bodyBytes);
    });
    while (run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const auto [times, bodyBytes] = run.get();
    server.stop();
    if (times.empty()) {
        std::fprintf(stderr, "a request failed\n");
        return 1;
    }
    std::printf("%d authenticated GET /v1/meetings with %d meetings (%zu-byte body): median "
                "%.2f ms, 95th percentile %.2f ms, max %.2f ms (targets: under 10 ms and 20 ms)\n",
                requests, count, bodyBytes, percentile(times, 0.5), percentile(times, 0.95),
                *std::max_element(times.begin(), times.end()));
    return 0;
}
