// Measures the cold launch: from starting the quenrow process to its
// "Quenrow cold launch: " line, over repeated launches, and prints the median.
//
//     bench_launch [runs] [path-to-quenrow]
//
// Runs with the display the environment names (use xvfb-run for a real X
// server). Each launch gets a fresh HOME and XDG folders.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Launch
{
    double wallMs = -1; // process start to the line, seen from outside
    double reportedMs = -1; // the figure the line itself prints
};

Launch launchOnce(const QString &binary)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name :
         {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        env.insert(QString::fromLatin1(name), home.path());

    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(binary, {});
    Launch launch;
    static const QRegularExpression line(QStringLiteral("^Quenrow cold launch: (\\d+)ms"));
    QByteArray buffer;
    while (process.waitForReadyRead(5000)) {
        buffer += process.readAllStandardOutput();
        const auto match = line.match(QString::fromUtf8(buffer));
        if (match.hasMatch()) {
            launch.wallMs = double(timer.nsecsElapsed()) / 1e6;
            launch.reportedMs = match.captured(1).toDouble();
            break;
        }
    }
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished();
    }
    return launch;
}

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
    const int runs = args.size() > 1 ? args[1].toInt() : 21;
    const QString binary = args.size() > 2 ? args[2] : QStringLiteral(QUENROW_APP_BINARY);

    launchOnce(binary); // warm the page cache
    std::vector<double> wall;
    std::vector<double> reported;
    for (int i = 0; i < runs; ++i) {
        const Launch launch = launchOnce(binary);
        if (launch.wallMs < 0) {
            std::fprintf(stderr, "launch %d printed no cold-launch line\n", i + 1);
            return 1;
        }
        wall.push_back(launch.wallMs);
        reported.push_back(launch.reportedMs);
    }
    std::printf("cold launch over %d runs: median %.1f ms process start to line "
                "(min %.1f, max %.1f); median reported %.0f ms (target 100 ms)\n",
                runs, median(wall), *std::min_element(wall.begin(), wall.end()),
                *std::max_element(wall.begin(), wall.end()), median(reported));
    return 0;
}
