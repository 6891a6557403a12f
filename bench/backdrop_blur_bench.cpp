// Measures the glass backdrop for a 4K screen: blurring the capture (averaged
// down, box blurs), and scaling the blurred copy back up to the screen's size as
// the first paint does. With a display (DISPLAY set; use a 3840×2160 Xvfb for a
// 4K figure) it also times capturing the primary screen. Prints the median and
// minimum of each over the runs.
//
//     bench_backdrop_blur [runs]

#include "platform/windows/ui/BackdropBlur.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <vector>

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
    const bool withDisplay = qEnvironmentVariableIsSet("DISPLAY");
    if (withDisplay)
        qputenv("QT_QPA_PLATFORM", "xcb");
    else
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const QSize screen(3840, 2160);
    // A desktop with detail everywhere, so no pass meets a uniform image.
    QImage capture(screen, QImage::Format_RGB32);
    for (int y = 0; y < screen.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(capture.scanLine(y));
        for (int x = 0; x < screen.width(); ++x)
            line[x] = qRgb((x * 7) & 0xff, (y * 3) & 0xff, ((x ^ y) * 5) & 0xff);
    }

    std::vector<double> blurMs;
    std::vector<double> scaleMs;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QImage blurred = quenrow::BackdropBlur::blur(capture);
        blurMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        const QImage scaled =
            blurred.scaled(screen, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaleMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (scaled.size() != screen)
            return 1;
    }
    std::printf("4K glass backdrop over %d runs: blur median %.1f ms (min %.1f); scale up "
                "median %.1f ms (min %.1f); together well under 50 ms is the goal\n",
                runs, median(blurMs), *std::min_element(blurMs.begin(), blurMs.end()),
                median(scaleMs), *std::min_element(scaleMs.begin(), scaleMs.end()));

    if (withDisplay) {
        QScreen *primary = QGuiApplication::primaryScreen();
        std::vector<double> captureMs;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer timer;
            timer.start();
            if (quenrow::BackdropBlur::capture(primary).isNull())
                return 1;
            captureMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("capturing the %dx%d primary screen: median %.1f ms (min %.1f)\n",
                    primary->geometry().width(), primary->geometry().height(), median(captureMs),
                    *std::min_element(captureMs.begin(), captureMs.end()));
    }
    return 0;
}
