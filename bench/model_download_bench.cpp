// Downloads a large file from a loopback HTTP server the way the model installers do
// (streamed to disk while hashing) and prints the throughput and the growth of the
// resident memory. The server generates the bytes, so only the download side counts.
//
//     bench_model_download [MiB]

#include "ProcessStats.h"
#include "base/Clock.h"
#include "platform/speech/CancelToken.h"
#include "platform/speech/FileDownload.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <httplib.h>
#include <optional>
#include <thread>

using namespace quenrow;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("org.quenrow.Quenrow.*.info=false"));
    const qint64 mebibytes = argc > 1 ? std::atoll(argv[1]) : 1024;
    const qint64 size = mebibytes << 20;

    std::string pattern(1 << 20, '\0');
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = char((i * 2654435761u) >> 24);
    httplib::Server server;
    server.Get("/file", [&](const httplib::Request &, httplib::Response &response) {
        response.set_content_provider(
            size_t(size), "application/octet-stream",
            [&pattern](size_t offset, size_t length, httplib::DataSink &sink) {
                const size_t at = offset % pattern.size();
                const size_t piece = std::min(length, pattern.size() - at);
                return sink.write(pattern.data() + at, piece);
            });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&server] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    QTemporaryDir dir;
    const double residentBefore = bench::residentMiB();
    // Sampled on the download's thread at every progress report.
    std::atomic<double> residentPeak = residentBefore;
    auto notePeak = [&residentPeak] {
        const double now = bench::residentMiB();
        double seen = residentPeak;
        while (now > seen && !residentPeak.compare_exchange_weak(seen, now)) { }
    };
    const auto started = bench::Clock::now();
    const double cpuBefore = bench::cpuSeconds();
    std::optional<Result<FileDownload::Outcome, SpeechEngineError>> result;
    auto download = FileDownload::run({QUrl(QStringLiteral("http://127.0.0.1:%1/file").arg(port)),
                                       dir.filePath(QStringLiteral("model.nemo")),
                                       size,
                                       {}},
                                      Clock::system(), CancelToken::create(),
                                      [&notePeak](qint64, qint64) { notePeak(); });
    QCoro::waitFor([](auto running, auto &out) -> QCoro::Task<> {
        out.emplace(co_await std::move(running));
    }(std::move(download), result));
    const double elapsed = bench::seconds(started);
    const double cpu = bench::cpuSeconds() - cpuBefore;
    notePeak();
    server.stop();
    serving.join();

    if (!result->ok()) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(result->error().description));
        return 1;
    }
    std::printf("downloaded %lld MiB with SHA-256 in %.2f s: %.0f MB/s\n", mebibytes, elapsed,
                double(size) / 1e6 / elapsed);
    // On a busy machine the wall time mostly measures waiting for a core.
    std::printf("CPU time %.2f s, server included: %.0f MB per CPU second\n", cpu,
                double(size) / 1e6 / cpu);
    std::printf("resident memory growth: %.1f MiB (target < 64)\n",
                residentPeak.load() - residentBefore);
    return 0;
}
