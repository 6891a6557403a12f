// Measures the settings window: the first show() until the Calendars pane is
// painted, switching to Style with its four miniatures painted at device pixel
// ratio 2, and repainting one style card once its miniature is kept. Runs
// offscreen in a home of its own; prints the median and minimum over the runs
// (each run a fresh window, and for the switch an empty miniature cache).
//
//     bench_settings_window [runs]

#include "IsolatedHome.h"
#include "SettingsServices.h"
#include "alerts/ui/StyleCard.h"
#include "alerts/ui/StylePreview.h"
#include "settings/ui/SettingsView.h"
#include "settings/ui/SettingsWindow.h"
#include "settings/ui/SettingsWindowController.h"
#include "settings/ui/StylePane.h"

#include <QApplication>
#include <QElapsedTimer>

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

double milliseconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

void report(const char *what, const std::vector<double> &values, double target)
{
    std::printf("%-44s median %7.2f ms  min %7.2f ms  (target < %.0f ms)\n", what, median(values),
                *std::min_element(values.begin(), values.end()), target);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    test::IsolatedHome home;
    test::SettingsServices services;

    std::vector<double> firstShow;
    std::vector<double> toStyle;
    std::vector<double> cardRepaint;
    for (int i = 0; i < runs; ++i) {
        StylePreview::clearCache();
        SettingsWindowController controller(services.eventStore, services.audio, services.consumers,
                                            services.apiServer);
        QElapsedTimer timer;
        timer.start();
        controller.show();
        QCoreApplication::processEvents();
        controller.window()->repaint();
        firstShow.push_back(milliseconds(timer));

        timer.restart();
        controller.view()->select(SettingsCategory::style);
        QCoreApplication::processEvents();
        controller.window()->repaint();
        toStyle.push_back(milliseconds(timer));

        auto *pane = qobject_cast<StylePane *>(controller.view()->pane());
        if (!pane || pane->cards().first()->devicePixelRatioF() != 2) {
            std::fprintf(stderr, "the Style pane did not come up at ratio 2\n");
            return 1;
        }
        StyleCard *card = pane->cards()[2];
        for (int j = 0; j < 20; ++j) {
            timer.restart();
            card->repaint();
            cardRepaint.push_back(milliseconds(timer));
        }
    }
    report("first show() to Calendars painted", firstShow, 120);
    report("switch to Style, four previews at ratio 2", toStyle, 30);
    report("repaint one style card (kept miniature)", cardRepaint, 2);
    return 0;
}
