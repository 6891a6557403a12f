// Measures one rescan of the meeting store over a recordings folder of many
// meetings (every rescan lists the folder and decodes each meeting.json again),
// and prints the median.
//
//     bench_meetings_rescan [meetings] [runs]

#include "MeetingFixtures.h"
#include "meetings/Meeting.h"
#include "meetings/MeetingStore.h"
#include "platform/paths/DataFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quenrow;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args[1].toInt() : 10000;
    const int runs = args.size() > 2 ? args[2].toInt() : 21;

    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QLoggingCategory::setFilterRules(QStringLiteral("org.quenrow.Quenrow.*.info=false"));
    bench::fillRecordings(count);

    MeetingStore store({});
    store.rescan(); // warm the page cache
    if (store.meetings().size() != count) {
        std::fprintf(stderr, "listed %lld of %d meetings\n", qlonglong(store.meetings().size()),
                     count);
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        store.rescan();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("rescan of %d meetings over %d runs: median %.1f ms (min %.1f, max %.1f; "
                "target under 200 ms)\n",
                count, runs, median(times), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()));
    return 0;
}
