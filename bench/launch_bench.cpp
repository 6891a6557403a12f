// Measures the cold launch: from starting the quenrow process to its
// "Quenrow cold launch: " line, over repeated launches, and prints the median.
//
//     bench_launch [runs] [path-to-quenrow]
//
// Runs with the display the environment names (use xvfb-run for a real X
// server). Each launch gets a fresh HOME and XDG folders; a second series
// launches again and again in one home, as every launch after the first does.
// The bench stays connected to the display throughout, as a desktop's own
// clients do: an X server whose last client leaves resets itself, and the next
// launch would wait for that. Without a session bus it starts one, as every
// desktop session has: without it, the first D-Bus use tries to autolaunch one.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace {

struct Launch
{
    double wallMs = -1; // process start to the line, seen from outside
    double reportedMs = -1; // the figure the line itself prints
};

QProcessEnvironment baseEnvironment = QProcessEnvironment::systemEnvironment();

Launch launchOnce(const QString &binary, const QString &home)
{
    // Each folder apart, as a session lays them out: the single-instance socket
    // is named like the config and data folders, so one shared folder would
    // leave the app unable to create them and skip their first writes.
    QProcessEnvironment env = baseEnvironment;
    env.insert(QStringLiteral("HOME"), home);
    for (const auto &[name, sub] :
         {std::pair {"XDG_DATA_HOME", ".local/share"}, std::pair {"XDG_CONFIG_HOME", ".config"},
          std::pair {"XDG_CACHE_HOME", ".cache"}, std::pair {"XDG_STATE_HOME", ".local/state"},
          std::pair {"XDG_RUNTIME_DIR", "runtime"}})
        env.insert(QString::fromLatin1(name), home + u'/' + QString::fromLatin1(sub));
    const QString runtime = home + QStringLiteral("/runtime");
    if (!QFileInfo::exists(runtime)) {
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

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

// Launches `runs` times, each in a fresh home or all in one; false when a launch
// printed no line.
bool series(const QString &binary, int runs, bool freshHome, const char *title)
{
    QTemporaryDir shared;
    std::vector<double> wall;
    std::vector<double> reported;
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir fresh;
        const Launch launch = launchOnce(binary, freshHome ? fresh.path() : shared.path());
        if (launch.wallMs < 0) {
            std::fprintf(stderr, "launch %d printed no cold-launch line\n", i + 1);
            return false;
        }
        wall.push_back(launch.wallMs);
        reported.push_back(launch.reportedMs);
    }
    std::printf("%s over %d runs: process start to line median %.1f ms (min %.1f, max %.1f); "
                "reported median %.0f ms (min %.0f, max %.0f); goal 60 ms reported, 100 ms "
                "start to line\n",
                title, runs, median(wall), *std::min_element(wall.begin(), wall.end()),
                *std::max_element(wall.begin(), wall.end()), median(reported),
                *std::min_element(reported.begin(), reported.end()),
                *std::max_element(reported.begin(), reported.end()));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runs = args.size() > 1 ? args[1].toInt() : 21;
    const QString binary = args.size() > 2 ? args[2] : QStringLiteral(QUENROW_APP_BINARY);

    xcb_connection_t *display = xcb_connect(nullptr, nullptr);
    QProcess sessionBus;
    if (!baseEnvironment.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"))) {
        sessionBus.start(QStringLiteral("dbus-daemon"),
                         {QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--print-address=1")});
        if (sessionBus.waitForReadyRead(5000) && sessionBus.canReadLine())
            baseEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                                   QString::fromUtf8(sessionBus.readLine()).trimmed());
        else
            std::fprintf(stderr, "no session bus could be started; launching without one\n");
    }
    {
        QTemporaryDir warm;
        launchOnce(binary, warm.path()); // warm the page cache
    }
    const bool ok = series(binary, runs, true, "first launch in a fresh home")
        && series(binary, runs, false, "later launches in one home");
    xcb_disconnect(display);
    sessionBus.terminate();
    sessionBus.waitForFinished();
    return ok ? 0 : 1;
}
