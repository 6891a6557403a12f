// Measures the Transcripts window with a large history: selecting a meeting whose
// transcript has 5,000 segments (about three hours) until its detail is laid out and
// drawn, and regrouping a store of 10,000 meetings by day.
//
//     bench_transcript_viewer [iterations]
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise, in a data folder of its own.

#include "base/ManualClock.h"
#include "meetings/MeetingStore.h"
#include "platform/files/FileReveal.h"
#include "transcription/MeetingTranscript.h"
#include "transcripts/TranscriptFile.h"
#include "transcripts/TranscriptGrouping.h"
#include "transcripts/ui/MeetingListModel.h"
#include "transcripts/ui/TranscriptDetail.h"
#include "transcripts/ui/TranscriptViewer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace quenrow;

namespace {

// Takes the upper of the two middle values when the count is even: 20 timings give index 10, the
// eleventh smallest.
double medianMilliseconds(std::vector<qint64> nanoseconds)
{
    std::sort(nanoseconds.begin(), nanoseconds.end());
    return double(nanoseconds[nanoseconds.size() / 2]) / 1e6;
}

// Ends the program if the store refuses the meeting. The copy returned carries the new id and a
// set end time, which writeTranscript dereferences without a check.
Meeting saveMeeting(MeetingStore &store, const QString &title, const QDateTime &startedAt,
                    qint64 seconds)
{
    Meeting meeting;
    meeting.id = QUuid::createUuid();
    meeting.title = title;
    meeting.startedAt = startedAt;
    meeting.endedAt = startedAt.addSecs(seconds);
    if (!store.save(meeting)) {
        std::fprintf(stderr, "could not save a meeting\n");
        std::exit(1);
    }
    return meeting;
}

void writeTranscript(const Meeting &meeting, int segmentCount)
{
    static const QStringList words =
        QStringLiteral("so the plan for this quarter is to ship the new importer before we look at "
                       "the billing changes and I think we should also talk about hiring")
            .split(u' ');
    MeetingTranscript transcript;
    transcript.formatVersion = MeetingTranscript::currentFormatVersion;
    transcript.meetingId = meeting.id;
    transcript.startedAt = meeting.startedAt;
    transcript.endedAt = *meeting.endedAt;
    transcript.engine = MeetingTranscript::engineName;
    // Segments start 2.16 s apart and last 2 s, which leaves short pauses; 5,000 of them span
    // 10,800 s, the length given to the large meeting.
    for (int i = 0; i < segmentCount; ++i) {
        TranscriptSegment segment;
        segment.track = i % 3 ? TranscriptSegment::Track::system : TranscriptSegment::Track::mic;
        segment.start = i * 2.16;
        segment.end = segment.start + 2.0;
        // Texts run from 12 to 20 words so that rows differ in length. Segment 5 has 17 words and
        // starts at word 35 % 28 = 7 of the list.
        QStringList text;
        for (int w = 0; w < 12 + i % 9; ++w)
            text.append(words.at((i * 7 + w) % words.size()));
        segment.text = text.join(u' ');
        // Every fourth segment stays without a speaker label, so both kinds of row are present.
        // The others get a label that agrees with their track.
        segment.confidence = 0.9f;
        if (i % 4)
            segment.speakerLabel = i % 3 ? TranscriptSegment::SpeakerLabel::other
                                         : TranscriptSegment::SpeakerLabel::you;
        transcript.segments.append(segment);
    }
    if (!transcript.write(TranscriptFile::path(meeting.id))) {
        std::fprintf(stderr, "could not write the transcript\n");
        std::exit(1);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // The platform is read when QApplication is constructed, so it has to be set before that.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the application and the store, so the folder is removed only after both are
    // gone.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    // Text that is not a number counts as 0 in atoi and is raised to one iteration, so the median
    // has a value to pick.
    const int iterations = argc > 1 ? std::max(1, atoi(argv[1])) : 20;

    const QDateTime now = QDateTime::currentDateTimeUtc();
    ManualClock clock(now);
    MeetingStore store([](const QUuid &) {});
    store.rescan();
    const Meeting small = saveMeeting(store, QStringLiteral("Standup"), now.addDays(-1), 900);
    const Meeting large =
        saveMeeting(store, QStringLiteral("Quarterly planning"), now.addSecs(-4 * 3600), 10800);
    writeTranscript(small, 40);
    writeTranscript(large, 5000);

    // No connection of this name was ever opened, so the object is a disconnected one and the
    // benchmark needs no session bus.
    FileReveal reveal {QDBusConnection(QStringLiteral("no bus"))};
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *viewer = new TranscriptViewer({store, clock, reveal}, small.id, &window);
    layout->addWidget(viewer);
    window.resize(900, 600);
    // The first showing and layout of the window are finished here, before any timing begins.
    window.show();
    QCoreApplication::processEvents();

    std::vector<qint64> selectLarge;
    QElapsedTimer timer;
    for (int i = 0; i < iterations; ++i) {
        // Going back to the small meeting makes each timed selection a real change. Its events are
        // handled before the timer starts, so its cost is left out.
        viewer->setSelection(small.id);
        QCoreApplication::processEvents();
        timer.start();
        viewer->setSelection(large.id);
        // Until the detail is laid out and its visible rows are drawn.
        QCoreApplication::sendPostedEvents();
        // repaint() draws before it returns, whereas update() would only queue the drawing and the
        // timer would miss it.
        window.repaint();
        selectLarge.push_back(timer.nsecsElapsed());
        // Checked after the timing is taken: a viewer without its segments view would have been
        // timed drawing next to nothing.
        if (!viewer->detail() || !viewer->detail()->segmentsView()) {
            std::fprintf(stderr, "the large transcript did not load\n");
            return 1;
        }
    }

    QList<Meeting> many;
    // 10,000 meetings at 3-hour steps fill 1,250 days, eight a day, and the last one starts three
    // hours before now.
    const QDateTime first = now.addDays(-1250);
    for (int i = 0; i < 10000; ++i) {
        Meeting meeting;
        meeting.id = QUuid::createUuid();
        meeting.title = QStringLiteral("Weekly sync with the platform team #%1").arg(i);
        meeting.startedAt = first.addSecs(qint64(i) * 3 * 3600);
        meeting.endedAt = meeting.startedAt.addSecs(1800);
        // Prepending turns the rising start times into a list with the newest meeting first.
        many.prepend(meeting);
    }
    std::vector<qint64> regroup;
    std::vector<qint64> sidebar;
    // Lives across the rounds, so from the second one on setGroups replaces rows that are already
    // there.
    MeetingListModel model;
    // Regrouping runs at least 20 rounds, even when fewer iterations were asked for.
    for (int i = 0; i < std::max(iterations, 20); ++i) {
        timer.start();
        const QList<MeetingGroup> groups = TranscriptGrouping::group(many, now);
        regroup.push_back(timer.nsecsElapsed());
        model.setGroups(groups);
        // The timer is not restarted after the grouping, so this figure includes the regroup time
        // as well as the rebuilt rows.
        sidebar.push_back(timer.nsecsElapsed());
    }

    std::printf("select a 5,000-segment meeting until laid out and drawn, %d runs: median %.1f ms "
                "(goal < 60 ms)\n",
                iterations, medianMilliseconds(selectLarge));
    std::printf("regroup 10,000 meetings: median %.2f ms (goal < 15 ms)\n",
                medianMilliseconds(regroup));
    std::printf("  with the sidebar's rows rebuilt: median %.2f ms\n", medianMilliseconds(sidebar));
    return 0;
}
