/*
 * Exercises the source that turns recordings into a short, speaker-tagged transcript window. The
 * first tests feed the static helpers directly: age text, rendering, attribution notes and the
 * minute limit. The rest set a recording view on a shared fixture, put tracks, transcripts or
 * caches in the meeting folders, and ask for the last minutes, so that the view's phase and the
 * files decide which meeting answers. Speech comes from a scripted engine keyed by file name and
 * time from a manual clock, except in the last test, which runs a real engine on a tiny model.
 */
#include "IsolatedHome.h"
#include "ScriptedRecognitionEngine.h"
#include "TaskResult.h"
#include "TestPaths.h"
#include "TinyModels.h"
#include "TrackFiles.h"
#include "VirtualTime.h"
#include "base/ManualClock.h"
#include "base/Uuid.h"
#include "meetings/MeetingStore.h"
#include "platform/paths/DataFolders.h"
#include "platform/speech/OnDeviceRecognitionEngine.h"
#include "transcription/LiveTranscriptSource.h"
#include "transcription/MeetingTranscript.h"
#include "transcription/PartySource.h"
#include "transcription/TranscriberService.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTest>

using namespace quenrow;
using namespace std::chrono_literals;
using quenrow::test::IsolatedHome;
using quenrow::test::ScriptedRecognitionEngine;
using quenrow::test::settle;
using quenrow::test::startTask;
using quenrow::test::TrackFiles;
using quenrow::test::virtualSleep;
using Segment = TranscriptSegment;
using Track = TranscriptSegment::Track;
using Label = TranscriptSegment::SpeakerLabel;
using Phase = LiveTranscriptSource::RecordingView::Phase;
using Source = LiveTranscriptSource;

namespace {

const QUuid meetingM = QUuid::fromString(QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
const QUuid meetingN = QUuid::fromString(QStringLiteral("6fa459ea-ee8a-3ca4-894e-db77e160355e"));
const QUuid meetingO = QUuid::fromString(QStringLiteral("c56a4180-65aa-42ec-a945-5fd21dec0538"));

// The 0.9 is the same for every segment, so differences between rendered lines come from the
// track, times, text and label alone.
Segment seg(Track track, double start, double end, const QString &text,
            std::optional<Label> label = std::nullopt)
{
    return Segment {track, start, end, text, 0.9f, label};
}

// Answers party queries from fixed stretches of time.
class FakeTracker : public PartySource
{
public:
    bool enrolled = true;
    bool bindFailed = false;
    // Mutable because partiesAt is const and still has to count its calls.
    mutable int batches = 0;
    // Half-open: from belongs to the stretch and to does not, so with {0, 5} and {5, 20} the time
    // 5 falls in the second one.
    struct Stretch
    {
        double from, to;
        Party party;
    };
    QList<Stretch> stretches;

    bool hasActiveEnrollment() const override { return enrolled; }
    bool enrollmentBindFailed() const override { return bindFailed; }
    // The first stretch that holds the time wins, and a time outside all of them gives nullopt.
    // The second argument is ignored, so a test controls the answer by time alone.
    std::optional<PartyShare> partyAt(double time, double) const override
    {
        for (const auto &stretch : stretches) {
            if (time >= stretch.from && time < stretch.to)
                return PartyShare {stretch.party, 0.9f};
        }
        return std::nullopt;
    }
    // Counts the call and leaves the answers to the base class, so that a test can tell one batch
    // of queries from a query per segment.
    QList<std::optional<PartyShare>> partiesAt(const QList<PartyQuery> &queries) const override
    {
        ++batches;
        return PartySource::partiesAt(queries);
    }
};

// Members are built in this order and destroyed in reverse, so the engine, transcriber, store and
// clock outlive the source that is given them.
struct Fixture
{
    IsolatedHome home;
    ManualClock clock;
    ScriptedRecognitionEngine engine;
    TranscriberService transcriber {engine, [] { return true; }};
    MeetingStore store {{}};
    FakeTracker tracker;
    // Tests assign a new view here to change phase or meeting. It starts idle, with no tracker.
    Source::RecordingView recording {Phase::idle, {}, nullptr};
    // The lambda reads the member on every call instead of keeping a copy, so a changed view takes
    // effect at once. It captures this, so the fixture has to stay where it was built.
    Source source {[this] { return recording; }, transcriber, store, clock};

    // Saved in this order, so the last one is the newest.
    void addMeetings(const QList<QUuid> &ids)
    {
        int minute = 0;
        for (const QUuid &id : ids) {
            Meeting meeting;
            meeting.id = id;
            meeting.title = QStringLiteral("Meeting");
            // One minute apart: for the list {O, N, M} the starts are 0, 60 and 120 s after the
            // base time, which makes M the newest.
            meeting.startedAt = QDateTime::fromSecsSinceEpoch(1741089600 + 60 * minute++, Qt::UTC);
            QVERIFY(store.save(meeting));
        }
    }

    // Writes the finished transcript of a meeting into its folder, where the source looks for it.
    // The start and end are an hour apart whatever the segments say. Ages in the window don't use
    // them: a lone segment ending at second 1 still renders as "now".
    void writeTranscript(const QUuid &id, const QList<Segment> &segments)
    {
        MeetingTranscript transcript;
        transcript.formatVersion = MeetingTranscript::currentFormatVersion;
        transcript.meetingId = id;
        transcript.startedAt = QDateTime::fromSecsSinceEpoch(1741089600, Qt::UTC);
        transcript.endedAt = QDateTime::fromSecsSinceEpoch(1741093200, Qt::UTC);
        transcript.segments = segments;
        transcript.engine = MeetingTranscript::engineName;
        QVERIFY(transcript.write(DataFolders::recordingsDirectory(id)
                                 + QStringLiteral("/transcript.json")));
    }

    // Blocks until the coroutine ends. That fits only requests that need no clock advance on the
    // way; a test that has to move the clock meanwhile uses startTask.
    LiveTranscriptSnapshot lastMinutes(int minutes, std::optional<QUuid> required = {})
    {
        return QCoro::waitFor(source.lastMinutes(minutes, required));
    }
};

} // namespace

class TranscriptWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Seconds are rounded first and the unit is chosen afterwards: 0.5 becomes 1 and shows "-1s",
    // 59.5 becomes 60 and shows "-1m". Minutes and hours are cut, not rounded, so 90 s is "-1m"
    // and 7199 s is "-1h". Hours are the largest unit, hence "-24h", and negative ages show as
    // "now".
    void formatsAges_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("age");
        const QList<std::pair<double, const char *>> rows {
            {-3, "now"},      {0.4, "now"},  {0.5, "-1s"},  {41.4, "-41s"},
            {59.4, "-59s"},   {59.5, "-1m"}, {90, "-1m"},   {3599, "-59m"},
            {3599.4, "-59m"}, {3600, "-1h"}, {7199, "-1h"}, {86400, "-24h"}};
        // The row is named after its seconds, so a failure shows which value broke.
        for (const auto &[seconds, age] : rows)
            QTest::addRow("%g", seconds) << seconds << QString::fromLatin1(age);
    }

    void formatsAges()
    {
        QFETCH(double, seconds);
        QFETCH(QString, age);
        QCOMPARE(Source::formatAge(seconds), age);
    }

    // Ages and the cutoff count back from the end of the last segment with real content. That is
    // 240, because the one ending at 250 is only punctuation. Two minutes back gives 120: the
    // segment ending at 119.9 goes and the one ending at exactly 120 stays.
    void rendersTheWindow()
    {
        const QList<Segment> segments {
            seg(Track::mic, 50, 119.9, QStringLiteral("too old"), Label::you),
            seg(Track::system, 100, 120, QStringLiteral("Can you share the deck?"), Label::other),
            seg(Track::mic, 110, 130, QStringLiteral("hello there")),
            seg(Track::mic, 90, 125, QStringLiteral("starts before"), Label::other),
            seg(Track::system, 200, 230, QStringLiteral("  sure \n")),
            seg(Track::mic, 225, 230, QStringLiteral("me too"), Label::you),
            seg(Track::mic, 231, 240, QStringLiteral("ok"), Label::unknown),
            seg(Track::system, 235, 250, QStringLiteral(" \u2026!? \u00bf\n")),
        };
        const LiveTranscriptSnapshot window = Source::formatSnapshot(segments, 2, {true, false});
        // Lines are ordered by the end of the segment, not its start: "starts before" begins
        // first, at 90, but ends at 125 and so comes second. A "you" or "other" label sets the tag
        // on either track shown here; with no label or an unknown one the track decides,
        // microphone as Speaker 1 and system audio as Speaker 2.
        QCOMPARE(window.body,
                 QStringLiteral("[Others] -2m Can you share the deck?\n"
                                "[Others] -1m starts before\n"
                                "[Speaker 1] -1m hello there\n"
                                "[Speaker 2] -10s sure\n"
                                "[You] -10s me too\n"
                                "[Speaker 1] now ok"));
        // The formatter is given no meeting, so the id and the introduction permission are left
        // for its callers to fill in.
        QVERIFY(!window.sourceMeetingId && !window.permitsStartupIntroduction);
        QVERIFY(window.attribution);
        // Counts cover the rendered lines only. With the segment that is too old there would be
        // two "you" segments, and with the punctuation three on the system track.
        const AttributionHealth expected {true, false, 1, 1, 1, 1, 2};
        QCOMPARE(*window.attribution, expected);

        // Symbols and digits are content; punctuation and spaces alone are not.
        QCOMPARE(Source::formatSnapshot({seg(Track::mic, 0, 1, QStringLiteral("+"))}, 5, {}).body,
                 QStringLiteral("[Speaker 1] now +"));
        const auto blank = Source::formatSnapshot(
            {seg(Track::mic, 0, 1, QStringLiteral(" ,.")), seg(Track::system, 0, 1, QString())}, 5,
            {});
        QCOMPARE(blank, LiveTranscriptSnapshot::empty());
        QVERIFY(blank.isEmpty());
    }

    // Each row sits on or next to a threshold, or meets the conditions of several notes at once to
    // pin which one wins.
    void choosesTheAttributionNote_data()
    {
        QTest::addColumn<AttributionHealth>("health");
        QTest::addColumn<QString>("note"); // its start; empty: none

        const QString inactive = QStringLiteral(
            "ATTRIBUTION NOTE: voice enrollment is not active for this recording, so speaker "
            "tags are positional only \u2014 [Speaker 1] is this computer's microphone side, "
            "[Speaker 2] is the remote meeting audio, and NEITHER is verified as a specific "
            "person. On echo-y calls one line may contain both parties; weigh content over tags "
            "when they conflict.");
        const QString single = QStringLiteral("ATTRIBUTION NOTE: single audio channel");
        const QString echo =
            QStringLiteral("ATTRIBUTION NOTE: the remote party's voice is bleeding");
        // Nine "other" segments out of nine would otherwise pass for echo, so inactive enrollment
        // is decided first.
        QTest::newRow("inactive, whatever the counts")
            << AttributionHealth {false, false, 0, 9, 0, 0, 0} << inactive;
        // Enrollment is inactive here too, and the counts are those of the echo row below. The
        // failed binding still takes precedence over both.
        QTest::newRow("binding failed")
            << AttributionHealth {false, true, 12, 3, 0, 0, 1}
            << QStringLiteral("ATTRIBUTION NOTE: voice enrollment failed to bind for this session, "
                              "so speaker tags are positional only");
        // The microphone counts add up to 2 + 1 + 1 + 2 = 6 with nothing on the system track. The
        // next row has 5 and gets no note.
        QTest::newRow("one channel, 6 microphone segments")
            << AttributionHealth {true, false, 2, 1, 1, 2, 0} << single;
        QTest::newRow("one channel, 5 microphone segments")
            << AttributionHealth {true, false, 2, 1, 1, 1, 0} << QString();
        // 3 others against 12 of the user's own: 3 / 15 = 0.2, so the limit itself counts as echo.
        // With 13 it is 3 / 16 = 0.1875, just below.
        QTest::newRow("echo at exactly 0.2")
            << AttributionHealth {true, false, 12, 3, 0, 0, 1} << echo;
        // The share here is 2 / 2, far above 0.2, so only the minimum number of others keeps the
        // note away.
        QTest::newRow("echo needs 3 others")
            << AttributionHealth {true, false, 0, 2, 0, 0, 1} << QString();
        QTest::newRow("echo below 0.2")
            << AttributionHealth {true, false, 13, 3, 0, 0, 1} << QString();
        // Five microphone segments are too few for the single-channel note, so the echo check
        // still gets its turn: 3 / 5 = 0.6.
        QTest::newRow("echo on one channel, 5 segments")
            << AttributionHealth {true, false, 2, 3, 0, 0, 0} << echo;
    }

    // Checks the note by its opening words, then sends the same health through JSON and back.
    void choosesTheAttributionNote()
    {
        QFETCH(AttributionHealth, health);
        QFETCH(QString, note);
        const auto chosen = health.promptNote();
        QCOMPARE(chosen.has_value(), !note.isEmpty());
        if (chosen)
            QVERIFY2(chosen->startsWith(note), qPrintable(*chosen));

        const QJsonObject json = health.toJson();
        // QJsonObject returns its keys sorted, so this list has to stay alphabetical whatever the
        // order of the fields.
        QCOMPARE(json.keys(),
                 (QStringList {"enrollmentActive", "enrollmentBindFailed", "micOther", "micUnknown",
                               "micUnlabeled", "micYou", "systemSegments"}));
        QCOMPARE(AttributionHealth::fromJson(json).value(), health);
        // No key has a default on reading: leaving out any one of them makes the whole object
        // unreadable.
        for (const QString &key : json.keys()) {
            QJsonObject missing = json;
            missing.remove(key);
            QVERIFY(!AttributionHealth::fromJson(missing));
        }
    }

    // The accepted range is 1 to 75 minutes, and values outside it move to the nearer end instead
    // of failing.
    void holdsTheMinutesToTheirRange()
    {
        QCOMPARE(Source::clampedMinutes(0), 1);
        QCOMPARE(Source::clampedMinutes(-3), 1);
        QCOMPARE(Source::clampedMinutes(500), 75);
        QCOMPARE(Source::clampedMinutes(75), 75);

        Fixture f;
        f.addMeetings({meetingM});
        f.writeTranscript(meetingM,
                          {seg(Track::mic, 0, 10, QStringLiteral("long ago")),
                           seg(Track::mic, 6000, 6001, QStringLiteral("recent"))});
        // Raised to one minute, the window reaches back from 6001 to 5941, so only the recent
        // segment is in it.
        QCOMPARE(f.lastMinutes(0).body, QStringLiteral("[Speaker 1] now recent"));
        // No line break means a single line. From 6001 the window goes back to 1501, while "long
        // ago" ended at 10; an unlimited 500 minutes would have included it.
        QCOMPARE(f.lastMinutes(500).body.count(u'\n'), 0); // 75 minutes: 4,500 s
        // 101 minutes are 6,060 s, enough to reach "long ago", so this request must have been cut
        // to 75 as well.
        QCOMPARE(f.lastMinutes(101).body.count(u'\n'), 0);
    }

    // Follows one meeting while it records: first without audio, then with both tracks transcribed
    // and labelled, and last through the cached window.
    void theRecordingRoad()
    {
        Fixture f;
        f.recording = {Phase::recording, meetingM, &f.tracker};
        // At the very start there is no audio yet.
        const LiveTranscriptSnapshot start = f.lastMinutes(5);
        // No text, but not the plain empty snapshot either: the id and the permission tell the
        // caller that a recording has just begun.
        QVERIFY(start.isEmpty());
        QCOMPARE(start.sourceMeetingId, std::optional<QUuid>(meetingM));
        QVERIFY(start.permitsStartupIntroduction);
        const LiveTranscriptSnapshot other = f.lastMinutes(5, meetingN);
        // Asking for another meeting never falls back to the running one. Nothing is saved for N,
        // so the result has no id.
        QCOMPARE(other, LiveTranscriptSnapshot::empty());

        // Speech on both tracks, labelled by the tracker.
        const QString folder = DataFolders::recordingsDirectory(meetingM);
        TrackFiles::writeTrack(folder + QStringLiteral("/mic.wav"), 20);
        TrackFiles::writeTrack(folder + QStringLiteral("/system.wav"), 20);
        // Answers are looked up by the name of the audio file handed to the engine, so each track
        // gets its own. The seven silent seconds between "agree" and "Right" split the microphone
        // speech into two segments.
        f.engine.answer(
            QStringLiteral("mic-delta.wav"),
            ScriptedRecognitionEngine::tokens({"I@1-2", "agree@2-3", "Right@10-11"}, 20));
        f.engine.answer(QStringLiteral("system-delta.wav"),
                        ScriptedRecognitionEngine::words("Shall we start", 5, 7));
        // The first microphone segment, 1 to 3, lies in the user's stretch and the second, 10 to
        // 11, in the other party's, so one track yields both tags.
        f.tracker.stretches = {{0, 5, Party::you}, {5, 20, Party::other}};
        const LiveTranscriptSnapshot window = f.lastMinutes(5, meetingM);
        // The last end is 11, so the ages are 11 - 3 = 8 s, 11 - 7 = 4 s and now. "Iagree" has no
        // space because the scripted tokens are joined as they stand.
        QCOMPARE(window.body,
                 QStringLiteral("[You] -8s Iagree\n[Others] -4s Shall we start\n"
                                "[Others] now Right"));
        QCOMPARE(window.sourceMeetingId, std::optional<QUuid>(meetingM));
        QVERIFY(window.permitsStartupIntroduction);
        QCOMPARE(window.attribution->micYou, 1);
        QCOMPARE(window.attribution->micOther, 1);
        QCOMPARE(f.tracker.batches, 1); // one hop for all microphone segments
        QVERIFY(!window.attribution->promptNote() || window.attribution->enrollmentActive);

        // The cached window needs the recording, no drain and a live cache.
        const auto cached = f.source.cachedSnapshot(meetingM, 500);
        QVERIFY(cached);
        QCOMPARE(cached->body, window.body);
        QCOMPARE(cached->sourceMeetingId, std::optional<QUuid>(meetingM));
        // The one difference from the full request, which gave the same body and id: a cached
        // window does not permit the introduction.
        QVERIFY(!cached->permitsStartupIntroduction);
        QVERIFY(!f.source.cachedSnapshot(meetingN, 5));
        // The view still shows M as recording and its cache has just been served, so the drain
        // alone must turn the next request away.
        f.source.beginDrain(meetingM);
        QVERIFY(!f.source.cachedSnapshot(meetingM, 5));
        f.source.recordingDidStart(meetingN);
        f.recording = {Phase::recording, meetingN, &f.tracker};
        QVERIFY(!f.source.cachedSnapshot(meetingN, 5)); // no live cache yet
    }

    // A request that meets a running refresh can't use its result alone, because audio may have
    // arrived since that refresh began. It waits for the running one and then does another.
    void aJoinedRefreshIsFollowedByAFreshOne()
    {
        Fixture f;
        f.recording = {Phase::recording, meetingM, nullptr};
        const QString folder = DataFolders::recordingsDirectory(meetingM);
        TrackFiles::writeTrack(folder + QStringLiteral("/mic.wav"), 5);
        f.engine.answer(QStringLiteral("mic-delta.wav"),
                        ScriptedRecognitionEngine::words("one", 1, 2));
        // Holds each engine call for one virtual second, so a refresh stays in progress until the
        // test advances the clock.
        f.engine.pause = [&f] { return virtualSleep(f.clock, 1s); };
        // Both are started without waiting, so the second request arrives while the first is still
        // held.
        const auto running = startTask(f.source.catchUp(meetingM, 5));
        const auto window = startTask(f.source.lastMinutes(5));
        f.clock.advance(1s);
        settle();
        // The window's caller joined the running refresh; it waits for one of its own.
        TrackFiles::writeTrack(folder + QStringLiteral("/mic.wav"), 8);
        f.engine.answer(QStringLiteral("mic-delta.wav"),
                        ScriptedRecognitionEngine::words("two", 6, 7));
        QTRY_VERIFY(*running);
        // The first refresh is over and the window is still pending, which shows that it did not
        // settle for the joined result.
        QVERIFY(!window->has_value());
        f.clock.advance(1s);
        QTRY_VERIFY(window->has_value());
        // One call for each refresh, as only the microphone track exists. A third would mean that
        // the window had started its own refresh instead of joining.
        QCOMPARE(f.engine.calls.size(), 2);
        // Text from both refreshes is kept: "one" ends at 2 and "two" at 7, hence 5 s.
        QCOMPARE((*window)->body, QStringLiteral("[Speaker 1] -5s one\n[Speaker 1] now two"));
    }

    // Once recording has stopped, the meeting's own transcript is preferred in the phases tried
    // here, and without usable text the newest other meeting stands in. The steps build on each
    // other's files, so their order matters.
    void theRoadsAfterARecording()
    {
        Fixture f;
        f.addMeetings({meetingO, meetingN, meetingM}); // M is the newest
        f.writeTranscript(meetingO, {seg(Track::mic, 0, 1, QStringLiteral("from O"))});
        f.writeTranscript(meetingN, {seg(Track::mic, 0, 1, QStringLiteral("from N"))});

        // Transcribing M without its transcript: the newest other meeting.
        f.recording = {Phase::transcribing, meetingM, nullptr};
        LiveTranscriptSnapshot window = f.lastMinutes(5);
        QCOMPARE(window.body, QStringLiteral("[Speaker 1] now from N"));
        QCOMPARE(window.sourceMeetingId, std::optional<QUuid>(meetingN));
        QVERIFY(!window.permitsStartupIntroduction);

        // A transcript of punctuation alone counts as empty: the next meeting still.
        f.writeTranscript(meetingM, {seg(Track::mic, 0, 1, QStringLiteral("...?"))});
        f.recording = {Phase::finished, meetingM, nullptr};
        QCOMPARE(f.lastMinutes(5).sourceMeetingId, std::optional<QUuid>(meetingN));
        f.writeTranscript(meetingM, {seg(Track::mic, 0, 1, QStringLiteral("from M"), Label::you)});
        f.recording = {Phase::transcriptionFailed, meetingM, nullptr};
        window = f.lastMinutes(5);
        QCOMPARE(window.body, QStringLiteral("[You] now from M"));
        QCOMPARE(window.sourceMeetingId, std::optional<QUuid>(meetingM));
        // The view has no tracker, so this can't come from a live enrollment. The label saved with
        // the segment is the only sign of one in what the test wrote.
        QVERIFY(window.attribution->enrollmentActive);

        // A broken transcript of the newest other meeting: nothing, not an older one.
        QFile::remove(DataFolders::recordingsDirectory(meetingM) + "/transcript.json");
        TrackFiles::writeBytes(DataFolders::recordingsDirectory(meetingN) + "/transcript.json",
                               "{");
        QCOMPARE(f.lastMinutes(5), LiveTranscriptSnapshot::empty());
        // Required meetings take their own road.
        window = f.lastMinutes(5, meetingO);
        QCOMPARE(window.body, QStringLiteral("[Speaker 1] now from O"));
        QCOMPARE(window.sourceMeetingId, std::optional<QUuid>(meetingO));
    }

    // With no recording to prefer, the newest stored meeting alone decides. Unlike the roads after
    // a recording, a missing transcript does not send the search on to an older meeting.
    void theIdleRoad()
    {
        Fixture f;
        QCOMPARE(f.lastMinutes(5), LiveTranscriptSnapshot::empty());
        f.addMeetings({meetingO, meetingN});
        f.writeTranscript(meetingO, {seg(Track::mic, 0, 1, QStringLiteral("from O"))});
        // The newest has no transcript: an empty window with its id; O is not tried.
        LiveTranscriptSnapshot window = f.lastMinutes(5);
        QVERIFY(window.isEmpty());
        QCOMPARE(window.sourceMeetingId, std::optional<QUuid>(meetingN));
        f.recording = {Phase::armed, {}, nullptr};
        // An armed view has no meeting yet and is handled like an idle one.
        QCOMPARE(f.lastMinutes(5).sourceMeetingId, std::optional<QUuid>(meetingN));
    }

    // Looking for a transcript must not leave an empty folder behind for a meeting that was
    // deleted.
    void noRoadRecreatesADeletedMeetingsFolder()
    {
        Fixture f;
        f.addMeetings({meetingN});
        // recordingsDirectoryPath only names the folder. recordingsDirectory, used elsewhere to
        // write files, also creates it and would spoil these checks.
        const QString folder = DataFolders::recordingsDirectoryPath(meetingN);
        QVERIFY(QDir(folder).removeRecursively());
        for (const Phase phase : {Phase::idle, Phase::finished}) {
            f.recording = {phase, meetingO, nullptr};
            const auto window = f.lastMinutes(5);
            QVERIFY(window.isEmpty());
            QVERIFY(!QFileInfo::exists(folder));
        }
        QCOMPARE(f.lastMinutes(5, meetingN), LiveTranscriptSnapshot::empty());
        QVERIFY(!QFileInfo::exists(folder));
        // O was named by the view in both phases but never saved, so its folder must not appear
        // either.
        QVERIFY(!QFileInfo::exists(DataFolders::recordingsDirectoryPath(meetingO)));
    }

    // N has neither a transcript nor an entry in the store, only saved segments, and another
    // meeting is recording meanwhile. The required id is enough to find them.
    void aRequiredMeetingFallsBackToItsSavedCache()
    {
        Fixture f;
        f.recording = {Phase::recording, meetingM, &f.tracker};
        TranscriptSegmentCache cache = TranscriptSegmentCache::empty(meetingN);
        cache.mic.segments = {seg(Track::mic, 0, 2, QStringLiteral("Hello"))};
        cache.system.segments = {seg(Track::system, 1, 3, QStringLiteral("Hello")),
                                 seg(Track::system, 4, 5, QStringLiteral("Welcome back"))};
        cache.saveThrowing();
        const LiveTranscriptSnapshot window = f.lastMinutes(5, meetingN);
        // The echo copy with fewer words goes (here the microphone's, on a tie).
        QCOMPARE(window.body,
                 QStringLiteral("[Speaker 2] -2s Hello\n[Speaker 2] now Welcome back"));
        QCOMPARE(window.sourceMeetingId, std::optional<QUuid>(meetingN));
        QVERIFY(!window.permitsStartupIntroduction);
        QVERIFY(window.attribution->promptNote()->contains(
            QStringLiteral("voice enrollment is not active for this recording")));
    }

    // Compares the window with a direct transcription of the same audio, so the test needs no
    // fixed wording from the tiny model.
    void theRecordingRoadOnTheRealEngine()
    {
        // Declared first, so it is in place before any folder is asked for and outlives everything
        // that uses one.
        IsolatedHome home;
        const QString fixtures = quenrow::test::fixturesDir() + QStringLiteral("/speech/");
        const QString model = DataFolders::installedModelDirectory();
        // QFile::copy does not create missing folders, so the model's has to exist beforehand.
        QVERIFY(QDir().mkpath(model));
        QVERIFY(QFile::copy(fixtures + QStringLiteral("tiny-parakeet.nemo"),
                            model + u'/' + test::TinyModels::speechFile().fileName));
        OnDeviceRecognitionEngine engine(test::TinyModels::speechFile(), 2);
        TranscriberService transcriber(engine, [] { return true; });
        MeetingStore store({});
        ManualClock clock;
        Source source(
            [] {
                return Source::RecordingView {Phase::recording, meetingM, nullptr};
            },
            transcriber, store, clock);
        QVERIFY(
            QFile::copy(fixtures + QStringLiteral("input.wav"),
                        DataFolders::recordingsDirectory(meetingM) + QStringLiteral("/mic.wav")));

        const auto direct = test::waitForResult(
            transcriber.transcribeSingleTrack(fixtures + QStringLiteral("input.wav"), Track::mic));
        QVERIFY(direct && !direct->isEmpty());
        const LiveTranscriptSnapshot window = QCoro::waitFor(source.lastMinutes(5));
        QStringList lines = window.body.split(u'\n');
        QStringList texts;
        for (const QString &line : std::as_const(lines)) {
            QVERIFY(line.startsWith(QStringLiteral("[Speaker 1] ")));
            // The tag and its space take 12 characters. Of the remaining "-5s some words", section
            // drops the age and keeps the text with its spaces.
            texts << line.mid(12).section(u' ', 1);
        }
        QStringList expected;
        for (const auto &segment : direct.value())
            expected << segment.text.trimmed();
        // Holds only while every segment of the input ends within the last five minutes and has
        // more than punctuation; the window would leave out any other.
        QCOMPARE(texts, expected);
    }
};

// No widgets are used, so a core application is enough; the coroutines still need its event loop.
QTEST_GUILESS_MAIN(TranscriptWindowTest)
#include "tst_TranscriptWindow.moc"
