// Measures the preset library near its 524,288-byte cap: encoding and decoding
// the document, and a sync pass that finds nothing new. Prints the medians.
//
//     bench_steering_presets [runs]

#include "assistant/SteeringPresetCloud.h"
#include "assistant/SteeringPresetPersistence.h"
#include "assistant/SteeringPresetStore.h"
#include "base/Uuid.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace quenrow;

namespace {

// Sorts its own copy, so the caller's order is kept. An even count averages the two middle values:
// 1, 2, 3, 4 gives 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// In memory, so the figure is the library's own work; counts what is written.
struct MemoryPersistence : SteeringPresetPersistence
{
    // An empty optional means that nothing has been stored yet, as opposed to a stored document of
    // zero bytes.
    std::optional<QByteArray> bytes;
    int writes = 0;
    std::optional<QByteArray> read() override { return bytes; }
    void write(const QByteArray &data) override
    {
        bytes = data;
        ++writes;
    }
};

struct MemoryCloud : SteeringPresetCloud
{
    std::optional<QByteArray> bytes;
    int writes = 0;
    std::optional<QString> syncIssue() const override { return std::nullopt; }
    std::optional<QByteArray> read() override { return bytes; }
    void write(const QByteArray &data) override
    {
        bytes = data;
        ++writes;
    }
    // Drops the callback, so this cloud never announces a change by itself.
    void start(std::function<void()>) override { }
};

// 500 presets of varied text, some of them deleted, just under the cap.
SteeringPresetStore::Records library()
{
    SteeringPresetStore::Records records;
    const QString words = QStringLiteral(
        "Ask about the budget, the team's roadmap and how success is measured in the first "
        "ninety days; mention the migration story \u2014 caf\u00e9 r\u00e9sum\u00e9. ");
    // Every 25th record carries no text, which makes 20 deleted and 480 live presets. Live texts
    // hold up to 975 UTF-16 units, about 468,000 in all; ids and encoding must bring the document
    // over the 480,000-byte floor that main() checks.
    for (int i = 0; i < 500; ++i) {
        const QUuid id = Uuid::create();
        QString text = QStringLiteral("Preset %1: ").arg(i);
        while (text.size() < 975)
            text += words;
        text = text.left(975).trimmed();
        records.insert({Uuid::toString(id),
                        SteeringPresetStore::Record::make(
                            id, i % 25 == 0 ? std::nullopt : std::optional(text))});
    }
    return records;
}

// Returns one figure per run in milliseconds. The clock is read before the result is stored, so
// growth of the vector is not timed.
template<typename F>
std::vector<double> time(int runs, F &&body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        body();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return times;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runs = args.size() > 1 ? args[1].toInt() : 51;

    const auto records = library();
    const QByteArray document = SteeringPresetStore::encode(records);
    // Timings are only comparable for a document of nearly full size, so a change to the record
    // format that moves it out of this range ends the run instead of printing misleading medians.
    if (document.size() > SteeringPresetStore::sharedMaxCloudBytes || document.size() < 480'000) {
        std::fprintf(stderr, "document of %lld bytes is not near the cap\n",
                     qlonglong(document.size()));
        return 1;
    }
    // Collects result sizes so that the timed work has a visible use. The exit status at the end
    // depends on it: any nonzero sum gives 0, success.
    qsizetype sink = 0;
    const auto coding = time(runs, [&] {
        sink += SteeringPresetStore::encode(records).size();
        sink += qsizetype(SteeringPresetStore::decode(document).size());
    });

    const auto encoding = time(runs, [&] { sink += SteeringPresetStore::encode(records).size(); });
    auto persistence = std::make_unique<MemoryPersistence>();
    auto cloud = std::make_unique<MemoryCloud>();
    // Both sides start with the same bytes, which is what leaves a pass with nothing to exchange.
    persistence->bytes = document;
    cloud->bytes = document;
    // Plain pointers are taken before ownership moves into the store, so the write counters can
    // still be read while the store is alive.
    MemoryPersistence *file = persistence.get();
    MemoryCloud *shared = cloud.get();
    SteeringPresetStore store(std::move(persistence), std::move(cloud),
                              SteeringPresetStore::sharedMaxCloudBytes);
    const auto pass = time(runs, [&] { store.reconcile(); });
    // The counters run from before the store was built, so a write by its constructor would fail
    // this check as well as one by any pass.
    if (file->writes != 0 || shared->writes != 0 || store.syncStatus()) {
        std::fprintf(stderr, "a pass with nothing new wrote or failed\n");
        return 1;
    }
    std::printf("steering presets (%lld records, %lld bytes) over %d runs: encode+decode median "
                "%.2f ms (encode alone %.2f ms; target under 10 ms); idle sync pass median %.2f ms "
                "(target under 5 ms)\n",
                qlonglong(records.size()), qlonglong(document.size()), runs, median(coding),
                median(encoding), median(pass));
    return sink == 0;
}
