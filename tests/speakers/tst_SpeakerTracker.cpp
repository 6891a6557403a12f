/*
 * Checks how microphone audio becomes speaker and party answers: buffers go through a mailbox into
 * a diarizer engine, each update is reduced to a dominant slot, and the slots feed a history,
 * debounced change reports and party queries. Most tests use a scripted engine that plays back
 * chosen slots or failures; the last one runs the real engine on a recorded fixture. A tracker has
 * to be started before it diarizes, and needs an enrolled voice before it can tell you from other.
 * The tests read history() or party answers right after sending audio and rely on those calls
 * covering everything sent so far.
 */
#include "LogCapture.h"
#include "ScriptedDiarizerEngine.h"
#include "TaskResult.h"
#include "TestPaths.h"
#include "platform/speech/OnDeviceDiarizerEngine.h"
#include "speakers/OrderedAudioSinkMailbox.h"
#include "speakers/SpeakerChangeDebouncer.h"
#include "speakers/SpeakerTracker.h"

#include <QFile>
#include <QTest>

#include <cmath>

using namespace quenrow;
using test::ScriptedDiarizerEngine;

namespace {

using Slots = QList<std::optional<int>>;
using EnrollAnswer = Result<std::optional<int>, SpeechEngineError>;

constexpr double Rate = 48000.0;

// A mono 48 kHz buffer whose first sample tells it apart.
PcmBuffer buffer(double seconds, qint16 marker = 0)
{
    // The length is rounded to whole frames, so 0.1 s is 4800 frames.
    PcmBuffer result = PcmBuffer::silence(PcmFormat::canonical(), std::llround(seconds * Rate));
    // A buffer of zero length has no first sample to mark.
    if (!result.samples.empty())
        result.samples[0] = marker;
    return result;
}

// The wiring for a start that succeeds. The engine is passed as a bare pointer, so each test
// declares it before its tracker and it is destroyed after it. Tests of failures replace single
// entries.
SpeakerTracker::Services services(ScriptedDiarizerEngine &engine)
{
    SpeakerTracker::Services result;
    result.engine = &engine;
    result.modelInstalled = [] { return true; };
    result.modelFile = []() -> Result<QString, QString> {
        return QStringLiteral("/models/diarizer.nemo");
    };
    return result;
}

Result<void, SpeakerTrackerError> start(SpeakerTracker &tracker, std::vector<float> samples = {},
                                        CancellationToken cancel = {})
{
    // Blocks until the asynchronous start has an answer, so tests can send audio straight
    // afterwards. Without samples no voice is enrolled.
    return test::waitForResult(tracker.start(std::move(samples), cancel));
}

std::vector<float> voice()
{
    // One second at 48 kHz. The content does not matter, since the scripted engine answers with
    // its enrollAnswer.
    return std::vector<float>(48000, 0.25f);
}

using Queries = QList<PartySource::PartyQuery>;

// Answers in a form QCOMPARE prints: "you 0.5", "other 1", "none".
QStringList describe(const QList<std::optional<PartyShare>> &answers)
{
    QStringList result;
    for (const auto &answer : answers) {
        // Nine significant digits are enough to keep two different float shares from printing
        // alike.
        result << (answer ? SpeakerTracker::partyName(answer->party) + QLatin1Char(' ')
                           + QString::number(answer->share, 'g', 9)
                          : QStringLiteral("none"));
    }
    return result;
}

QStringList trackerLog(const test::LogCapture &log)
{
    return log.messages(QStringLiteral("SpeakerTracker"));
}

// The 16 kHz mono 16-bit fixture that the tiny diarizer was checked against.
PcmBuffer fixtureAudio()
{
    QFile file(quenrow::test::fixturesDir() + QStringLiteral("/speech/sortformer/input.wav"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // Finds the chunk by its tag instead of assuming a header size. The samples begin 8 bytes
    // later, after the four-byte tag and the four-byte length: a tag at byte 36 puts them at byte
    // 44.
    const qsizetype data = bytes.indexOf("data");
    if (data < 0)
        return {};
    // Counts to the end of the file and ignores the stored length, so the data chunk has to be the
    // last one in the fixture. Two bytes make one sample.
    const qsizetype count = (bytes.size() - data - 8) / 2;
    PcmBuffer result {PcmFormat {16000.0, 1}, std::vector<qint16>(size_t(count))};
    std::memcpy(result.samples.data(), bytes.constData() + data + 8, size_t(count) * 2);
    return result;
}

} // namespace

// Each test sets up its own engine and tracker, so nothing carries over between tests.
class TestSpeakerTracker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dominantSpeakerOfAnUpdate_data()
    {
        QTest::addColumn<speech::TimelineUpdate>("update");
        QTest::addColumn<std::optional<int>>("dominant");

        using S = ScriptedDiarizerEngine;
        QTest::newRow("tie goes to the lower slot")
            << S::frameUpdate({0.2f, 0.6f, 0.6f, 0.1f}) << std::optional<int>(1);
        // The highest probability alone is not enough: slot 1 leads with 0.4 but stays under the
        // limit of 0.5.
        QTest::newRow("below 0.5 is nobody")
            << S::frameUpdate({0.3f, 0.4f, 0.2f, 0.1f}) << std::optional<int>();
        QTest::newRow("exactly 0.5 counts")
            << S::frameUpdate({0.1f, 0.2f, 0.2f, 0.5f}) << std::optional<int>(3);

        // Builds two frames of four slots each. Slot 0 has 0.9 in the first frame, yet the answer
        // is slot 2 with 0.7 from the second.
        speech::TimelineUpdate lastFrame = S::frameUpdate({0.9f, 0.0f, 0.0f, 0.0f});
        lastFrame.tentativeFrames = 2;
        lastFrame.tentativeProbabilities.insert(lastFrame.tentativeProbabilities.end(),
                                                {0.0f, 0.0f, 0.7f, 0.0f});
        QTest::newRow("only the last frame counts") << lastFrame << std::optional<int>(2);

        speech::TimelineUpdate segments;
        // Each segment gives slot, start and end. Slot 2 and the tentative slot 0 both end at 120;
        // the finalized segment comes first and wins, although slot 0 started later.
        segments.finalizedSegments = {{1, 0, 80}, {2, 50, 120}};
        segments.tentativeSegments = {{0, 100, 120}};
        QTest::newRow("segment ending last, first on a tie") << segments << std::optional<int>(2);

        speech::TimelineUpdate tooFew = segments;
        // Two frames of four slots need eight probabilities and only four are there. They are
        // ignored altogether, or slot 0 with 0.9 would win.
        tooFew.tentativeFrames = 2;
        tooFew.tentativeProbabilities = {0.9f, 0.0f, 0.0f, 0.0f};
        QTest::newRow("too few probabilities fall back to segments")
            << tooFew << std::optional<int>(2);
        QTest::newRow("nothing at all") << speech::TimelineUpdate() << std::optional<int>();
    }

    void dominantSpeakerOfAnUpdate()
    {
        QFETCH(speech::TimelineUpdate, update);
        QFETCH(std::optional<int>, dominant);
        QCOMPARE(SpeakerTracker::dominantSpeaker(update), dominant);
    }

    void debouncerNeedsTwoAgreeingUpdates_data()
    {
        QTest::addColumn<Slots>("updates");
        QTest::addColumn<Slots>("reported");
        const std::optional<int> none;
        QTest::newRow("two in a row") << Slots {1, 1} << Slots {none, 1};
        // An update without a speaker clears the count, so the second 1 is again only the first of
        // two.
        QTest::newRow("interrupted by nobody") << Slots {1, none, 1} << Slots {none, none, none};
        // The single 2 is undone by the 1 after it. Only the last two updates agree on a new slot,
        // so 2 is reported at the very end.
        QTest::newRow("back and forth")
            << Slots {1, 1, 2, 1, 2, 2} << Slots {none, 1, none, none, none, 2};
        // Slot 0 appears twice but never twice in a row, since the current slot 3 comes between
        // and drops the count to zero.
        QTest::newRow("the current speaker resets the count")
            << Slots {3, 3, 0, 3, 0} << Slots {none, 3, none, none, none};
        // Silence never replaces the current speaker, however often it repeats.
        QTest::newRow("no change to nobody")
            << Slots {2, 2, none, none} << Slots {none, 2, none, none};
    }

    void debouncerNeedsTwoAgreeingUpdates()
    {
        QFETCH(Slots, updates);
        QFETCH(Slots, reported);
        SpeakerChangeDebouncer debouncer(2);
        Slots actual;
        // One debouncer sees the whole row, as its answer depends on the updates before.
        for (const std::optional<int> slot : updates)
            actual << debouncer.observe(slot);
        QCOMPARE(actual, reported);
    }

    void mailboxKeepsOrderAcrossTheHandOver()
    {
        // Room for three buffers. Of the five delivered without a consumer, 1 to 3 are kept and 4
        // and 5 only count as lost time.
        OrderedAudioSinkMailbox mailbox(3);
        for (qint16 marker = 1; marker <= 5; ++marker)
            mailbox.deliver(buffer(0.1, marker));

        QList<qint16> seen;
        QList<double> gaps;
        bool arrivedDuringHandOver = false;
        mailbox.setEventConsumer([&](const OrderedAudioSinkEvent &event) {
            if (const auto *gap = std::get_if<ElapsedGap>(&event)) {
                gaps << gap->seconds;
            } else {
                seen << std::get<PcmBuffer>(event).samples[0];
            }
            // A buffer arriving from the microphone while the backlog is handed over.
            if (!arrivedDuringHandOver) {
                // The flag is set before the delivery, because deliver() may call this consumer
                // again at once and would then never stop.
                arrivedDuringHandOver = true;
                mailbox.deliver(buffer(0.1, 6));
            }
        });
        mailbox.deliver(buffer(0.1, 7));
        // Buffer 6 arrives while the first event is being handled, yet it must come after the
        // whole backlog. Nothing waits here, so the events have to be handed over by the time
        // deliver() returns.
        QCOMPARE(seen, (QList<qint16> {1, 2, 3, 6, 7}));
        QCOMPARE(gaps.size(), 1);
        // The two lost buffers come as one gap of 0.1 + 0.1 s.
        QVERIFY(std::abs(gaps[0] - 0.2) < 1e-9);

        // Detached, it collects again and hands nothing to the old consumer.
        mailbox.setEventConsumer(nullptr);
        mailbox.deliver(buffer(0.1, 8));
        QCOMPARE(seen.size(), 5);
    }

    void samplesAreScaledUnclipped()
    {
        // Interleaved stereo with three frames. The 5s belong to the second channel and must not
        // show up in the result, which takes the first channel only.
        PcmBuffer stereo {PcmFormat {48000.0, 2}, {-32768, 5, 32767, 5, 0, 5}};
        const std::vector<float> samples = SpeakerTracker::extractFloatSamples(stereo);
        QCOMPARE(samples.size(), size_t(3));
        QVERIFY(samples[0] < -1.0f);
        // The scale is 1/32767, so the largest positive sample gives exactly 1 and the most
        // negative one falls slightly below -1. Clipping it would change what the diarizer
        // receives.
        QCOMPARE(samples[0], -32768.0f * (1.0f / 32767.0f));
        QCOMPARE(samples[1], 1.0f);
        QCOMPARE(samples[2], 0.0f);
        QVERIFY(SpeakerTracker::extractFloatSamples(PcmBuffer {}).empty());

        // And reach the diarizer so.
        ScriptedDiarizerEngine engine;
        SpeakerTracker tracker(services(engine));
        QVERIFY(start(tracker).ok());
        tracker.micSink()(stereo);
        // The answer is not used. The call makes sure that the buffer has been processed before
        // the engine is asked what it received.
        tracker.history();
        QCOMPARE(engine.allSamples().value(0), samples[0]);
    }

    void changesReachTheMainThreadDebounced()
    {
        test::LogCapture log;
        ScriptedDiarizerEngine engine;
        engine.enrollAnswer = std::optional<int>(1);
        // One slot per buffer. Each slot comes twice in a row, which is just enough to pass the
        // debouncer.
        engine.scriptSlots({0, 0, 3, 3, 1, 1});
        SpeakerTracker tracker(services(engine));
        Slots speakers;
        QList<std::optional<Party>> parties;
        tracker.onSpeakerChange = [&](std::optional<int> slot) {
            // The callbacks may touch objects of the main thread, so they must run there and not
            // where the audio is processed.
            QVERIFY(QThread::currentThread() == qApp->thread());
            speakers << slot;
        };
        tracker.onPartyChange = [&](std::optional<Party> party) { parties << party; };
        QVERIFY(start(tracker, voice()).ok());
        QVERIFY(tracker.hasActiveEnrollment());

        for (int i = 0; i < 6; ++i)
            tracker.micSink()(buffer(0.5));
        // The callbacks arrive through the event loop, so these checks have to let it run and try
        // again.
        QTRY_COMPARE(speakers, (Slots {0, 3, 1}));
        // Slot 1 is the enrolled voice. Slots 0 and 3 are both other, so the change from 0 to 3 is
        // a new speaker but no new party.
        QTRY_COMPARE(parties, (QList<std::optional<Party>> {Party::other, Party::you}));
        const QStringList lines = trackerLog(log);
        QCOMPARE(lines.filter(QStringLiteral("SpeakerChange emit")),
                 (QStringList {"SpeakerChange emit speakerId=0", "SpeakerChange emit speakerId=3",
                               "SpeakerChange emit speakerId=1"}));
        QCOMPARE(lines.filter(QStringLiteral("PartyChange emit")),
                 (QStringList {"PartyChange emit party=other", "PartyChange emit party=you"}));
    }

    // In the first row the window runs from 9.0 to 11.0 and holds one entry of slot 1 and one of
    // slot 0, each right on a bound. The entries at 8.9 and 11.1 stay outside, and the tie of one
    // to one goes to you with a share of 0.5.
    void partyAtCountsTheWindow_data()
    {
        QTest::addColumn<double>("time");
        QTest::addColumn<double>("tolerance");
        QTest::addColumn<std::optional<Party>>("party");
        QTest::addColumn<float>("share");

        // Entries: 8.9/0, 9.0/1, 10.0/none, 11.0/0, 11.1/1; slot 1 is you.
        QTest::newRow("both bounds inclusive, tie is you")
            << 10.0 << 1.0 << std::optional<Party>(Party::you) << 0.5f;
        // The window from 10.95 to 11.05 holds only the entry at 11.0 and leaves out the one at
        // 11.1.
        QTest::newRow("other wins") << 11.0 << 0.05 << std::optional<Party>(Party::other) << 1.0f;
        // The window from 8.0 to 11.0 holds slots 0, 1, none and 0. The entry without a slot is
        // left out of the total, so the share is 2/3 and not 2/4.
        QTest::newRow("two of three are other")
            << 9.5 << 1.5 << std::optional<Party>(Party::other) << float(2.0f / 3.0f);
        // An entry without a slot gives no answer at all, not a share of zero; the share in this
        // row is never compared.
        QTest::newRow("only a slot-less entry") << 10.0 << 0.5 << std::optional<Party>() << 0.0f;
        QTest::newRow("before the first entry") << 2.0 << 1.0 << std::optional<Party>() << 0.0f;
    }

    void partyAtCountsTheWindow()
    {
        QFETCH(double, time);
        QFETCH(double, tolerance);
        QFETCH(std::optional<Party>, party);
        QFETCH(float, share);

        ScriptedDiarizerEngine engine;
        engine.enrollAnswer = std::optional<int>(1);
        engine.scriptSlots({0, 1, std::nullopt, 0, 1});
        SpeakerTracker tracker(services(engine));
        QVERIFY(start(tracker, voice()).ok());
        // An entry is stamped with the end of its buffer, so these lengths add up to 8.9, 9.0,
        // 10.0, 11.0 and 11.1.
        for (const double seconds : {8.9, 0.1, 1.0, 1.0, 0.1})
            tracker.micSink()(buffer(seconds));

        const std::optional<PartyShare> answer = tracker.partyAt(time, tolerance);
        QCOMPARE(answer.has_value(), party.has_value());
        if (answer) {
            QCOMPARE(answer->party, *party);
            QCOMPARE(answer->share, share);
        }
    }

    // Rows for checking that the batch call gives the same answers as single queries, in the order
    // of the queries.
    void batchQueriesAnswerAsOneByOne_data()
    {
        QTest::addColumn<Queries>("queries");

        // Entries: 8.9/0, 9.0/1, 10.0/none, 11.0/0, 11.1/1; slot 1 is you.
        QTest::newRow("empty") << Queries {};
        // The answers must follow the order of the queries, even if the batch is worked through in
        // order of time, and a repeated query needs its own answer.
        QTest::newRow("out of order and repeated")
            << Queries {{11.0, 0.05}, {2.0, 1.0}, {10.0, 1.0}, {9.5, 1.5}, {11.0, 0.05}};
        // The last query is the exception: 20 - 9 = 11, so its window still reaches the entries at
        // 11.0 and 11.1. The row therefore has one real answer among the empty ones, which the
        // check against none below needs.
        QTest::newRow("outside the known range")
            << Queries {{-5.0, 1.0}, {8.0, 0.5}, {12.0, 0.5}, {1e9, 1.0}, {20.0, 9.0}};
        // With no width, a hit depends on two doubles being exactly equal, so both ways must
        // compare times in the same manner.
        QTest::newRow("zero tolerance on entries")
            << Queries {{8.9, 0.0}, {9.0, 0.0}, {10.0, 0.0}, {11.1, 0.0}};
        // Both windows hold two entries for each party, so the tie rule decides here too.
        QTest::newRow("windows covering everything") << Queries {{10.0, 100.0}, {0.0, 1e9}};
    }

    void batchQueriesAnswerAsOneByOne()
    {
        QFETCH(Queries, queries);
        // The base class's loop: one partyAt per query.
        const auto oneByOne = [&](const SpeakerTracker &tracker) {
            // Naming the base class bypasses the tracker's own version, so the two ways of
            // answering can be compared.
            return describe(tracker.PartySource::partiesAt(queries));
        };

        ScriptedDiarizerEngine engine;
        engine.enrollAnswer = std::optional<int>(1);
        engine.scriptSlots({0, 1, std::nullopt, 0, 1});
        SpeakerTracker tracker(services(engine));
        // One entry per query, so the comparison also checks that no answer is missing.
        const QStringList none(queries.size(), QStringLiteral("none"));
        QCOMPARE(describe(tracker.partiesAt(queries)), none); // before start

        QVERIFY(start(tracker, voice()).ok());
        for (const double seconds : {8.9, 0.1, 1.0, 1.0, 0.1})
            tracker.micSink()(buffer(seconds));
        // Asked directly after the audio and before history(), so the batch call itself has to
        // take account of the buffers just sent.
        const QStringList running = describe(tracker.partiesAt(queries));
        QCOMPARE(tracker.history().size(), 5);
        QCOMPARE(running, oneByOne(tracker));
        // Guards against both ways agreeing only because neither found anything. Without queries
        // both lists are empty and the check would fail.
        if (!queries.isEmpty())
            QVERIFY(running != none);

        tracker.stop();
        QCOMPARE(describe(tracker.partiesAt(queries)), none);
        QCOMPARE(oneByOne(tracker), none);
    }

    void partyAtNeedsARunningBoundTracker()
    {
        ScriptedDiarizerEngine engine;
        engine.enrollAnswer = std::optional<int>(1);
        engine.scriptSlots({1, 1});
        SpeakerTracker tracker(services(engine));
        QVERIFY(!tracker.partyAt(0.5, 1)); // before start
        QVERIFY(start(tracker, voice()).ok());
        tracker.micSink()(buffer(0.5));
        QVERIFY(tracker.partyAt(0.5, 1).has_value());
        tracker.stop();
        // The entry at 0.5 s was found a moment ago; stopping alone takes the answer away.
        QVERIFY(!tracker.partyAt(0.5, 1));
        QVERIFY(!tracker.hasActiveEnrollment());

        // Without an enrolled voice the history still fills, but no slot can be called you or
        // other, so party queries stay empty.
        ScriptedDiarizerEngine unbound;
        unbound.scriptSlots({1, 1});
        SpeakerTracker withoutVoice(services(unbound));
        QVERIFY(start(withoutVoice).ok());
        withoutVoice.micSink()(buffer(0.5));
        QCOMPARE(withoutVoice.history().size(), 1);
        QVERIFY(!withoutVoice.partyAt(0.5, 1));
        QCOMPARE(describe(withoutVoice.partiesAt({{0.5, 1}, {0.5, 1}})),
                 (QStringList {"none", "none"}));
    }

    void backlogBeforeStartIsDiarizedThenCountedAsGap()
    {
        test::LogCapture log;
        ScriptedDiarizerEngine engine;
        SpeakerTracker tracker(services(engine));
        // The sink can be fetched and used before the start, and the same one keeps working
        // afterwards.
        const auto sink = tracker.micSink();
        // Each buffer carries its own number as marker, so the checks below can tell which ones
        // survived. The counts show that 200 of the 250 are kept.
        for (int i = 1; i <= 250; ++i)
            sink(buffer(0.1, qint16(i)));
        QVERIFY(start(tracker).ok());
        sink(buffer(0.1, 251));

        const QList<SpeakerTracker::HistoryEntry> history = tracker.history();
        const QList<ScriptedDiarizerEngine::Fed> fed = engine.fed();
        // The 200 kept buffers plus the one sent after the start.
        QCOMPARE(fed.size(), 201);
        for (int i = 0; i < 200; ++i)
            QCOMPARE(fed[i].first, float(i + 1) * (1.0f / 32767.0f));
        QCOMPARE(fed[200].first, 251.0f * (1.0f / 32767.0f));
        QCOMPARE(history.size(), 201);
        QVERIFY(std::abs(history[199].time - 20.0) < 1e-9);
        // The 50 lost buffers move the clock without leaving entries: 20.0 + 5.0 + 0.1 = 25.1.
        // Without the gap, later entries would be stamped 5 s too early.
        QVERIFY(std::abs(history[200].time - 25.1) < 1e-9);
        QCOMPARE(trackerLog(log).filter(QStringLiteral("backlog")),
                 QStringList {"SpeakerTracker startup backlog overflowed; advanced timeline by "
                              "5.00s without diarization"});
    }

    void historyKeepsTheNewestEntries()
    {
        ScriptedDiarizerEngine engine;
        SpeakerTracker tracker(services(engine));
        QVERIFY(start(tracker).ok());
        const auto sink = tracker.micSink();
        // One frame at 1000 Hz lasts 1 ms, which keeps filling the history cheap and makes the
        // entry times easy to work out.
        const PcmBuffer oneFrame = PcmBuffer::silence(PcmFormat {1000.0, 1}, 1);
        for (int i = 0; i < SpeakerTracker::HistoryLimit + 1; ++i)
            sink(oneFrame);
        const QList<SpeakerTracker::HistoryEntry> history = tracker.history();
        QCOMPARE(history.size(), SpeakerTracker::HistoryLimit);
        // One entry more than the limit was sent, so the one at 0.001 s has been dropped and 0.002
        // s is now the oldest.
        QVERIFY(std::abs(history.first().time - 0.002) < 1e-9);
        // The tolerance is wider than above to leave room for rounding over so many small steps.
        QVERIFY(std::abs(history.last().time - 60.001) < 1e-6);
    }

    void aFailedFeedStillAdvancesTheTimeline()
    {
        test::LogCapture log;
        ScriptedDiarizerEngine engine;
        // The index counts from zero, so the fifth buffer fails.
        engine.failAddAudio(4, QStringLiteral("engine hiccup"));
        SpeakerTracker tracker(services(engine));
        QVERIFY(start(tracker).ok());
        for (int i = 0; i < 10; ++i)
            tracker.micSink()(buffer(1.0));

        const QList<SpeakerTracker::HistoryEntry> history = tracker.history();
        QCOMPARE(history.size(), 9);
        // The failed buffer leaves no entry, but its second still counts: the times go from 4.0 to
        // 6.0. Otherwise all later entries would lag behind the recording.
        QCOMPARE(history[3].time, 4.0);
        QCOMPARE(history[4].time, 6.0);
        QCOMPARE(history.last().time, 10.0);
        QCOMPARE(trackerLog(log).filter(QStringLiteral("failed")),
                 QStringList {"Sortformer process failed: engine hiccup"});
    }

    void processFailuresAreLoggedExceptCancellation()
    {
        test::LogCapture log;
        ScriptedDiarizerEngine engine;
        using Answer = ScriptedDiarizerEngine::ProcessAnswer;
        // Answers for the first three buffers: a cancellation, a real error and a step without an
        // update. The fourth goes beyond the script and gives an update without a speaker, hence
        // the single entry at 4.0 s.
        engine.scriptProcess(
            {Answer(Failure {SpeechEngineError {SpeechEngineError::Kind::cancelled, "Cancelled."}}),
             Answer(Failure {SpeechEngineError {SpeechEngineError::Kind::underlying, "bad step"}}),
             Answer(ScriptedDiarizerEngine::Update())});
        SpeakerTracker tracker(services(engine));
        QVERIFY(start(tracker).ok());
        for (int i = 0; i < 4; ++i)
            tracker.micSink()(buffer(1.0));
        const QList<SpeakerTracker::HistoryEntry> history = tracker.history();
        // No entry for the failures nor for a step that produced no update.
        QCOMPARE(history, (QList<SpeakerTracker::HistoryEntry> {{4.0, std::nullopt}}));
        // The cancellation is left out of the log because it is an expected way to end a step, not
        // an error.
        QCOMPARE(trackerLog(log).filter(QStringLiteral("failed")),
                 QStringList {"Sortformer process failed: bad step"});
    }

    void startBindsTheEnrolledVoice_data()
    {
        QTest::addColumn<bool>("withSamples");
        QTest::addColumn<EnrollAnswer>("answer");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("bindFailed");
        QTest::addColumn<QString>("line");

        using Answer = EnrollAnswer;
        // The engine would bind slot 2 if asked. The row shows that without samples it is not
        // asked, and that this does not count as a failed binding.
        QTest::newRow("no samples")
            << false << Answer(std::optional<int>(2)) << false << false << QString();
        QTest::newRow("bound") << true << Answer(std::optional<int>(2)) << true << false
                               << "Voice enrollment bound to Sortformer slot 2";
        // Rejected means that the engine answered without error but found no slot. It sets the
        // same flag as a real failure, with a different log line.
        QTest::newRow("rejected")
            << true << Answer(std::optional<int>()) << false << true
            << "Voice enrollment sample rejected by Sortformer (no dominant slot). Party "
               "classification disabled for this session.";
        QTest::newRow("failed")
            << true
            << Answer(
                   Failure {SpeechEngineError {SpeechEngineError::Kind::underlying, "too short"}})
            << false << true
            << "Voice enrollment failed: too short. Party classification disabled for this "
               "session.";
    }

    void startBindsTheEnrolledVoice()
    {
        QFETCH(bool, withSamples);
        QFETCH(EnrollAnswer, answer);
        QFETCH(bool, active);
        QFETCH(bool, bindFailed);
        QFETCH(QString, line);

        test::LogCapture log;
        ScriptedDiarizerEngine engine;
        engine.enrollAnswer = answer;
        SpeakerTracker tracker(services(engine));
        // The start succeeds in each row: a voice that cannot be bound costs only the party
        // answers, not the diarization.
        QVERIFY(start(tracker, withSamples ? voice() : std::vector<float>()).ok());
        QVERIFY(tracker.isRunning());
        QCOMPARE(tracker.hasActiveEnrollment(), active);
        QCOMPARE(tracker.enrollmentBindFailed(), bindFailed);
        QCOMPARE(engine.loadedFile(), QStringLiteral("/models/diarizer.nemo"));
        QCOMPARE(engine.presetName(), QStringLiteral("live"));

        const QStringList lines = trackerLog(log);
        const QList<ScriptedDiarizerEngine::Enrollment> enrollments = engine.enrollments();
        if (withSamples) {
            QCOMPARE(enrollments.size(), 1);
            QCOMPARE(enrollments[0].samples, 48000);
            QCOMPARE(enrollments[0].sampleRate, 48000.0);
            QCOMPARE(enrollments[0].name, QStringLiteral("you"));
            QVERIFY(enrollments[0].overwrite);
            // The outcome of the enrollment is logged before the line about the start, which
            // already names the slot.
            QCOMPARE(lines.first(), line);
        } else {
            QVERIFY(enrollments.isEmpty());
        }
        const QString slot = active ? QStringLiteral("2") : QStringLiteral("none");
        QCOMPARE(lines.last(),
                 "SpeakerTracker started (preset=live, slots=4, enrolledSlot=" + slot + ")");

        // A second start changes nothing.
        QVERIFY(start(tracker, voice()).ok());
        // The second start must not load the model again, and the flag keeps its value from the
        // first, even in the row where only the second start brings a voice.
        QCOMPARE(engine.loads(), 1);
        QCOMPARE(tracker.enrollmentBindFailed(), bindFailed);
    }

    void startFailures_data()
    {
        QTest::addColumn<int>("failure"); // 0 not installed, 1 no folder, 2 load fails, 3 cancel
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("description");

        QTest::newRow("not installed") << 0 << int(SpeakerTrackerError::Kind::modelsMissing)
                                       << "Speaker-diarization model not installed.";
        QTest::newRow("no model folder")
            << 1 << int(SpeakerTrackerError::Kind::underlying) << "Permission denied";
        QTest::newRow("load fails")
            << 2 << int(SpeakerTrackerError::Kind::underlying) << "Checkpoint damaged";
        QTest::newRow("cancelled while loading")
            << 3 << int(SpeakerTrackerError::Kind::cancelled) << "The operation was cancelled.";
    }

    void startFailures()
    {
        QFETCH(int, failure);
        QFETCH(int, kind);
        QFETCH(QString, description);

        test::LogCapture log;
        ScriptedDiarizerEngine engine;
        SpeakerTracker::Services wiring = services(engine);
        CancellationSource cancel;
        if (failure == 0)
            wiring.modelInstalled = [] { return false; };
        if (failure == 1)
            wiring.modelFile = []() -> Result<QString, QString> {
                return Failure {QStringLiteral("Permission denied")};
            };
        if (failure == 2)
            engine.loadFailure = SpeechEngineError {SpeechEngineError::Kind::underlying,
                                                    QStringLiteral("Checkpoint damaged")};
        // Cancels from inside the load, so the token was still clear when the start began and the
        // tracker has to notice the change on its way.
        if (failure == 3)
            engine.duringLoad = [&cancel] { cancel.cancel(); };

        SpeakerTracker tracker(wiring);
        const auto result = start(tracker, voice(), cancel.token());
        QVERIFY(!result.ok());
        QCOMPARE(int(result.error().kind), kind);
        QCOMPARE(result.error().description(), description);
        QVERIFY(!tracker.isRunning());
        // The flag speaks only of a voice that was tried and not bound. None of these starts gets
        // as far as enrolling.
        QVERIFY(!tracker.enrollmentBindFailed());
        QVERIFY(engine.enrollments().isEmpty());
        const QStringList lines = trackerLog(log);
        // Only the missing model is logged by the tracker; the other failures reach the caller
        // through the result alone.
        QCOMPARE(lines,
                 failure == 0 ? QStringList {"SpeakerTracker start requested but "
                                             "Sortformer not installed"}
                              : QStringList {});
        tracker.stop(); // never started: logs nothing
        QCOMPARE(trackerLog(log), lines);
    }

    void stopFlushesAndSummarises()
    {
        test::LogCapture log;
        ScriptedDiarizerEngine engine;
        engine.enrollAnswer = std::optional<int>(3);
        // Seven updates: slot 3 three times, slot 0 twice, slot 2 once and one without a speaker.
        // The summary counts them before debouncing, so the lone 2 appears in it, and 3 + 2 + 1 +
        // 1 gives the total of 7.
        engine.scriptSlots({0, 3, 3, std::nullopt, 3, 0, 2});
        SpeakerTracker tracker(services(engine));
        QVERIFY(start(tracker, voice()).ok());
        for (int i = 0; i < 7; ++i)
            tracker.micSink()(buffer(0.1));
        tracker.stop();
        // The second call must do nothing: the stop line and the flush are each expected once.
        tracker.stop();
        QCOMPARE(trackerLog(log).count(QStringLiteral("SpeakerTracker stopped")), 1);
        QVERIFY(!tracker.isRunning());
        // The summary may be logged after stop() has returned, so the test waits for it before it
        // counts the flushes.
        QTRY_VERIFY(trackerLog(log).contains(
            "SpeakerTracker session summary: enrolledSlot=3 total_emits=7 silence=1 slot3=3 "
            "slot0=2 slot2=1"));
        QCOMPARE(engine.flushes(), 1);
        // Audio after stop waits in the mailbox and is never diarized.
        tracker.micSink()(buffer(0.1));
        QCOMPARE(engine.fed().size(), 7);
    }

    void realEngineHistoryFollowsTheAudio()
    {
        test::LogCapture log;
        const PcmBuffer audio = fixtureAudio();
        // Also catches a fixture that could not be read, since that gives an empty buffer. At 16
        // kHz the limit is a little over 6 s of audio.
        QVERIFY(audio.frameLength() > 100000);
        OnDeviceDiarizerEngine engine(2);
        SpeakerTracker::Services wiring;
        wiring.engine = &engine;
        wiring.modelInstalled = [] { return true; };
        wiring.modelFile = []() -> Result<QString, QString> {
            return quenrow::test::fixturesDir()
                + QStringLiteral("/speech/sortformer/tiny-sortformer.nemo");
        };

        SpeakerTracker tracker(wiring);
        QVERIFY(start(tracker).ok());
        QList<double> fedUpTo;
        // At 16 kHz this is 0.256 s per buffer, so buffer ends are easy to tell from other times.
        constexpr qint64 chunk = 4096;
        for (qint64 at = 0; at < audio.frameLength(); at += chunk) {
            // The last buffer may be shorter than the rest.
            const qint64 end = std::min(at + chunk, audio.frameLength());
            tracker.micSink()(PcmBuffer {
                audio.format,
                std::vector<qint16>(audio.samples.begin() + at, audio.samples.begin() + end)});
            fedUpTo << double(end) / audio.format.sampleRate;
        }
        const QList<SpeakerTracker::HistoryEntry> history = tracker.history();
        // Makes sure there is something to check, as the loop below would pass on an empty
        // history.
        QVERIFY(history.size() >= 3);
        for (const SpeakerTracker::HistoryEntry &entry : history) {
            // An entry takes the time up to which audio had been fed when its update came, so it
            // has to match the end of some buffer and not a frame time of the model.
            const bool atABufferEnd = std::any_of(fedUpTo.begin(), fedUpTo.end(), [&](double t) {
                return std::abs(t - entry.time) < 1e-9;
            });
            QVERIFY2(atABufferEnd, qPrintable(QString::number(entry.time)));
        }
        // With <= as the comparison, two equal neighbours count as unsorted, so the times have to
        // rise strictly.
        QVERIFY(std::is_sorted(history.begin(), history.end(),
                               [](const auto &a, const auto &b) { return a.time <= b.time; }));
        tracker.stop();
        // The trailing space keeps a total of 4 from matching 40.
        const QString total = QStringLiteral("total_emits=%1 ").arg(history.size());
        QTRY_VERIFY(!trackerLog(log).filter(total).isEmpty());

        // Feeds the same audio in a single buffer, on the engine that the first tracker has given
        // up by stopping. One buffer gives at most one entry, stamped with the end of the audio,
        // however much speech it holds.
        SpeakerTracker whole(wiring);
        QVERIFY(start(whole).ok());
        whole.micSink()(audio);
        const QList<SpeakerTracker::HistoryEntry> one = whole.history();
        QCOMPARE(one.size(), 1);
        QCOMPARE(one[0].time, double(audio.frameLength()) / 16000.0);
    }
};

QTEST_GUILESS_MAIN(TestSpeakerTracker)
#include "tst_SpeakerTracker.moc"
