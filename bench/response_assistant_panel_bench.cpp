// Time from ResponseAssistantWindow::show() to the answer panel's first paint,
// on a private Xvfb display with the real panel window, 50 runs with a hide
// (and the end of its fade) between them. Prints the median; the target is
// under 30 ms.

#include "XvfbServer.h"
#include "assistant/ResponseAssistantWindow.h"
#include "assistant/ui/ResponseAssistantPanelWindow.h"
#include "base/ManualClock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/screens/ui/QtScreenList.h"
#include "platform/windows/ui/X11FocusHandoff.h"
#include "preferences/UserPreferences.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quenrow;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Notes the first paint of a widget.
class FirstPaint : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    test::XvfbServer xvfb(1280, 800);
    if (!test::XvfbServer::available() || !xvfb.start()) {
        std::fprintf(stderr, "Xvfb is needed\n");
        return 1;
    }
    qputenv("DISPLAY", xvfb.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);

    QTemporaryDir home;
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.json")));
    NotificationHub notifications;
    UserPreferences preferences(defaults, notifications);
    QtScreenList screens;
    ManualClock clock;
    X11FocusHandoff focus;
    ResponseAssistantWindow window(
        {preferences, screens, clock, focus, ResponseAssistantPanelWindow::factory(), nullptr});
    window.setState(ResponseAssistantWindowState::done(
        QStringLiteral("Ask what the rollout depends on, then offer the Tuesday slot.")));

    constexpr int runs = 50;
    std::vector<double> showMs;
    for (int run = 0; run < runs; ++run) {
        FirstPaint paint;
        QElapsedTimer timer;
        timer.start();
        window.show([] {}, {});
        auto *panel = static_cast<ResponseAssistantPanelWindow *>(window.panel());
        panel->widget()->installEventFilter(&paint);
        while (!paint.painted)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        showMs.push_back(double(timer.nsecsElapsed()) / 1e6);

        const QPointer<ResponseAssistantPanelWindow> fading(panel);
        window.hide();
        fading->fade()->setCurrentTime(int(ResponseAssistantPanelWindow::FadeDuration.count()));
        // processEvents() alone leaves deleteLater() of this loop level undone.
        while (fading) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    std::printf("answer panel show() to first paint over %d runs: median %.1f ms (min %.1f, "
                "max %.1f); under 30 ms is the goal\n",
                runs, median(showMs), *std::min_element(showMs.begin(), showMs.end()),
                *std::max_element(showMs.begin(), showMs.end()));
    return 0;
}
