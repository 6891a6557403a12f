// One frame of keyboard scrolling through a 20,000-character answer in the answer
// panel's view, offscreen: the scroll controller's advanceAnimation() with the
// scroll it asks of the answer's scroll area, then, apart, the repaint that the
// scroll leaves for the event loop. The scroll key is held from the first line
// to the end of the answer, again and again, one frame at the screen's refresh
// rate of virtual time (the eased first step, the pause before the hold and the
// steady scroll all count). Prints the median and the 99th percentile of both;
// the target is a median under 0.2 ms per frame for our own code.
//
//     bench_answer_scroll [frames]

#include "assistant/ResponseAssistantScrollController.h"
#include "assistant/ResponseAssistantSteering.h"
#include "assistant/ResponseAssistantWindow.h"
#include "assistant/StateBox.h"
#include "assistant/ui/AnswerScrollSurface.h"
#include "assistant/ui/ResponseAssistantView.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/processes/HeapPolicy.h"
#include "preferences/UserPreferences.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace quenrow;
using Direction = ResponseAssistantScrollDirection;

namespace {

QString answer()
{
    const QStringList shapes {
        QStringLiteral("- Ask what the **rollout** depends on before you offer the Tuesday slot"),
        QStringLiteral("Mention the `billing-v2` flag and the [runbook](https://example.org/rb)"),
        QStringLiteral(
            "  * Keep it *short*: the customer wants a date, not the whole ~~plan~~ story"),
        QStringLiteral("1. Confirm the owner, then the budget, then the timeline for next quarter"),
    };
    QString text;
    for (int line = 0; text.size() < 20'000; ++line)
        text += shapes[line % shapes.size()].leftJustified(99, u' ', true) + u'\n';
    return text.left(20'000);
}

struct Figures
{
    double median;
    double p99;
};

Figures figures(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    const size_t rank = std::min(n - 1, size_t(std::ceil(0.99 * double(n))) - 1);
    return {median, values[rank]};
}

// Frames come from the loop below, not from a timer.
class HandFrames : public ScrollDisplayLinkDriver
{ };

// Counts the paints of every widget.
class PaintCounter : public QObject
{
public:
    qint64 paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

void repaint()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

} // namespace

int main(int argc, char *argv[])
{
    HeapPolicy::keepFreedMemoryForReuse(); // as the app does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int frames = args.size() > 1 ? args[1].toInt() : 6000;
    if (frames < 1) {
        std::fprintf(stderr, "usage: bench_answer_scroll [frames]\n");
        return 1;
    }

    QTemporaryDir home;
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.json")));
    NotificationHub notifications;
    UserPreferences preferences(defaults, notifications);
    auto box = std::make_shared<StateBox>();
    ResponseAssistantSteering steering(nullptr);
    ResponseAssistantView view(box, steering, {},
                               {preferences, {}, [] { return false; }, true, [](const QUrl &) {}});
    view.resize(int(preferences.responseAssistantPanelWidth()),
                ResponseAssistantWindow::ClosedHeight);
    view.show();
    const QString text = answer();
    box->setLatestGenerationID(QUuid::createUuid());
    box->setState(ResponseAssistantWindowState::done(text));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();

    // The answer view's own scroll area, driven by a controller on virtual time.
    ResponseMarkdownView &answerView = *view.answerView();
    QScrollArea *area = answerView.scrollArea();
    auto *surface = new AnswerScrollSurface(area);
    const double refreshRate = surface->refreshRate() > 0 ? surface->refreshRate() : 60;
    double now = 100;
    ResponseAssistantScrollController::Options options;
    options.now = [&now] { return now; };
    options.frameDriver = [](double, std::function<void()>) {
        return std::make_unique<HandFrames>();
    };
    ResponseAssistantScrollController scroller(std::move(options));
    const double headroom = answerView.headroom();
    scroller.activate(surface, answerView.key(), headroom);
    if (surface->documentHeight() < 10 * surface->visibleHeight()) {
        std::fprintf(stderr, "the answer was not laid out\n");
        return 1;
    }

    // The key goes down again at the end of the answer, which starts over at its first line.
    int passes = 0;
    const auto press = [&] {
        scroller.endScroll(Direction::down);
        scroller.scroll(Direction::down);
        if (scroller.isAnimating())
            return;
        ++passes;
        scroller.endScroll(Direction::down);
        scroller.activate(surface, QUuid::createUuid(), headroom);
        scroller.scroll(Direction::down);
        repaint();
    };

    PaintCounter counter;
    app.installEventFilter(&counter);
    std::vector<double> frameMs, repaintMs;
    frameMs.reserve(size_t(frames));
    QElapsedTimer timer;
    for (int frame = 0; frame < frames; ++frame) {
        if (!scroller.isAnimating())
            press();
        now += 1 / refreshRate;
        const qint64 paintsBefore = counter.paints;
        timer.start();
        scroller.advanceAnimation();
        const qint64 advanced = timer.nsecsElapsed();
        repaint();
        const qint64 repainted = timer.nsecsElapsed();
        frameMs.push_back(double(advanced) / 1e6);
        if (counter.paints > paintsBefore)
            repaintMs.push_back(double(repainted - advanced) / 1e6);
    }
    if (repaintMs.empty()) {
        std::fprintf(stderr, "no frame repainted the answer\n");
        return 1;
    }

    const Figures advance = figures(frameMs);
    const Figures paint = figures(repaintMs);
    std::printf("answer scroll: %lld characters, %.0f px of document in a %.0f px view at %.0f Hz, "
                "%d frames over %d whole passes\n",
                qlonglong(text.size()), surface->documentHeight(), surface->visibleHeight(),
                refreshRate, frames, passes);
    std::printf("advanceAnimation and scroll: median %.4f ms, p99 %.4f ms per frame (target: "
                "median under 0.2 ms)\n",
                advance.median, advance.p99);
    std::printf("scroll area repaint: median %.3f ms, p99 %.3f ms (%zu of %d frames painted)\n",
                paint.median, paint.p99, repaintMs.size(), frames);
    return 0;
}
