// Measures the status menu's per-second refresh while recording with 12 events
// and 5 recent meetings: building the menu value and applying it to the tray
// item (the same rows, updated in place), and a rebuild whose rows changed.
//
//     bench_status_menu [iterations]
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include "platform/tray/ui/QtStatusItem.h"
#include "tray/StatusMenuBuilder.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quenrow;

namespace {

double medianMicroseconds(std::vector<qint64> nanoseconds)
{
    std::sort(nanoseconds.begin(), nanoseconds.end());
    return double(nanoseconds[nanoseconds.size() / 2]) / 1000.0;
}

StatusMenuInputs recordingInputs()
{
    StatusMenuInputs inputs;
    inputs.now = QDateTime(QDate(2026, 12, 17), QTime(9, 0));
    inputs.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    for (int i = 0; i < 12; ++i) {
        CalendarEvent event;
        event.eventIdentifier = QStringLiteral("event-%1").arg(i);
        event.title = QStringLiteral("Planning session %1").arg(i);
        event.startDate = inputs.now.addSecs(600 + 1200 * i);
        event.endDate = event.startDate.addSecs(1800);
        event.url = QUrl(QStringLiteral("https://meet.example.com/room-%1").arg(i));
        inputs.events.append(event);
    }
    for (int i = 0; i < 5; ++i) {
        Meeting meeting;
        meeting.id = QUuid::createUuid();
        meeting.title = QStringLiteral("Weekly sync with the platform team %1").arg(i);
        meeting.startedAt = inputs.now.addDays(-i - 1);
        inputs.recentMeetings.append(meeting);
    }
    inputs.recording = RecordingState::recording(inputs.now.addSecs(-3725), QUuid::createUuid());
    inputs.micLevel = 0.1f;
    return inputs;
}

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int iterations = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;

    QtStatusItem item;
    StatusMenuInputs inputs = recordingInputs();
    // Kept between builds, as the tray controller keeps it.
    StatusMenuCache cache;
    item.setMenu(StatusMenuBuilder::build(inputs, &cache));

    std::vector<qint64> perSecond;
    std::vector<qint64> buildOnly;
    std::vector<qint64> restructured;
    QElapsedTimer timer;
    for (int i = 0; i < iterations; ++i) {
        inputs.now = inputs.now.addSecs(1);
        inputs.micLevel = (i % 10) / 10.0f;
        timer.start();
        const StatusMenu menu = StatusMenuBuilder::build(inputs, &cache);
        buildOnly.push_back(timer.nsecsElapsed());
        item.setMenu(menu);
        perSecond.push_back(timer.nsecsElapsed());
    }
    for (int i = 0; i < iterations; ++i) {
        // A microphone line comes and goes: the rows change, the menu is rebuilt.
        // Built without the kept sections, as after a new calendar list: the worst case.
        inputs.microphone =
            (i % 2) ? MicrophoneCaptureState::healthy : MicrophoneCaptureState::fallback;
        timer.start();
        item.setMenu(StatusMenuBuilder::build(inputs));
        restructured.push_back(timer.nsecsElapsed());
        // The replaced rows go as the event loop would let them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::printf("per-second refresh (build and apply, same rows) over %d runs: median %.1f us "
                "(goal < 50 us)\n",
                iterations, medianMicroseconds(perSecond));
    std::printf("  of which building the value: median %.1f us\n", medianMicroseconds(buildOnly));
    std::printf("rebuild with changed rows over %d runs: median %.1f us (goal < 1000 us)\n",
                iterations, medianMicroseconds(restructured));
    return 0;
}
