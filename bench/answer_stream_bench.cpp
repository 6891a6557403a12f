// The answer panel's cost per streamed delta: a 4,000-character answer of 40
// lines (bullets, emphasis, code and links) arriving in 20-character deltas,
// each written to the state box and laid out, offscreen. Prints the median and
// the 99th percentile per delta; the targets are under 1 ms and under 4 ms.

#include "assistant/ResponseAssistantSteering.h"
#include "assistant/StateBox.h"
#include "assistant/ui/ResponseAssistantView.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "preferences/UserPreferences.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quenrow;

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
    for (int line = 0; line < 40; ++line) {
        QString row = shapes[line % shapes.size()];
        row = row.leftJustified(99, u' ', true);
        text += row;
        if (line < 39)
            text += u'\n';
    }
    return text.left(4000);
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir home;
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.json")));
    NotificationHub notifications;
    UserPreferences preferences(defaults, notifications);
    auto box = std::make_shared<StateBox>();
    ResponseAssistantSteering steering(nullptr);
    ResponseAssistantView view(box, steering, {},
                               {preferences, {}, [] { return true; }, true, [](const QUrl &) {}});
    view.show();
    box->setState(ResponseAssistantWindowState::preparing());
    QCoreApplication::processEvents();

    const QString text = answer();
    std::vector<double> deltaMs;
    constexpr int rounds = 5;
    for (int round = 0; round < rounds; ++round) {
        box->setLatestGenerationID(QUuid::createUuid());
        for (qsizetype end = 20; end <= text.size(); end += 20) {
            QElapsedTimer timer;
            timer.start();
            box->setState(ResponseAssistantWindowState::streaming(text.left(end)));
            // The layout the delta asks for, as the event loop would run it.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            deltaMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        box->setState(ResponseAssistantWindowState::preparing());
        QCoreApplication::processEvents();
    }
    std::printf("answer stream: %zu deltas, median %.3f ms, p99 %.3f ms per delta\n",
                deltaMs.size(), percentile(deltaMs, 0.5), percentile(deltaMs, 0.99));
    return 0;
}
