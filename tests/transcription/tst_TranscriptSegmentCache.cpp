/*
 * Exercises the per-meeting transcript cache through real files in a temporary home, and its merge
 * and word-matching helpers purely in memory. The file tests share one fixture: a sample cache and
 * the exact bytes it must be saved as. Saving is compared with those bytes, and the loading rows
 * are mostly small edits of them, so a change to the format has to be made in the fixture and in
 * the edits' search strings together. The table-driven tests pair a _data method, which fills the
 * rows, with a slot of the same name that runs once per row.
 */
#include "IsolatedHome.h"
#include "LogCapture.h"
#include "TrackFiles.h"
#include "base/FileSystemError.h"
#include "base/JsonWriter.h"
#include "platform/paths/DataFolders.h"
#include "transcription/TranscriptSegmentCache.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cmath>
#include <stdexcept>

using namespace quenrow;
using Segment = TranscriptSegment;
using Track = TranscriptSegment::Track;
using TrackState = TranscriptSegmentCache::TrackState;

namespace {

// Confidence is fixed at 0.9 and the speaker label is left unset, so two segments built here
// differ only in times, text and track. The merge tests rely on this when they compare whole
// segments.
Segment seg(double start, double end, const QString &text, Track track = Track::mic)
{
    return Segment {track, start, end, text, 0.9f, {}};
}

// The byte positions are all different and non-zero, so a merge that dropped or swapped one would
// show up in a comparison. lastMaxEnd is the largest end among the segments, not the end of the
// last one, since callers pass them unsorted.
TrackState stateWith(const QList<Segment> &segments)
{
    TrackState state;
    state.seedStartDataByte = 96000;
    state.processedDataBytes = 480000;
    state.inspectedDataBytes = 500000;
    state.unresolvedASRStartDataByte = 400000;
    state.segments = segments;
    for (const auto &segment : segments)
        state.lastMaxEnd = std::max(state.lastMaxEnd, segment.end);
    return state;
}

const QUuid meetingA = QUuid::fromString(QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
const QUuid meetingB = QUuid::fromString(QStringLiteral("6fa459ea-ee8a-3ca4-894e-db77e160355e"));

// An unreadable or absent file gives an empty array, which fails the comparison in the callers
// because the bytes they expect are never empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Only the mic track is filled. The untouched system track makes the saved file show the other
// form too, where the unset optional positions have no key at all. The times and the confidence
// 0.75 are exact in binary, so they print as short decimals.
TranscriptSegmentCache sampleCache()
{
    TranscriptSegmentCache cache = TranscriptSegmentCache::empty(meetingA);
    cache.mic = stateWith({Segment {Track::mic, 0.5, 2.5, QStringLiteral("Hi/there"), 0.75f,
                                    TranscriptSegment::SpeakerLabel::you}});
    return cache;
}

// What sampleCache() saves: one line, every object's keys in order.
const QByteArray sampleFile = "{\"meetingId\":\"1B4E28BA-2FA1-11D2-883F-0016D3CCA427\",\"mic\":{"
                              "\"inspectedDataBytes\":500000,\"lastMaxEnd\":2.5,"
                              "\"processedDataBytes\":480000,\"seedStartDataByte\":96000,"
                              "\"segments\":[{\"confidence\":0.75,\"end\":2.5,\"speakerLabel\":"
                              "\"you\",\"start\":0.5,\"text\":\"Hi\\/there\",\"track\":\"mic\"}],"
                              "\"unresolvedASRStartDataByte\":400000},\"schemaVersion\":3,"
                              "\"system\":{\"inspectedDataBytes\":0,\"lastMaxEnd\":0,"
                              "\"processedDataBytes\":0,\"segments\":[]}}";

} // namespace

// Lets the segment lists travel through QVariant as the "earlier" and "added" test columns. The
// macro has to stand outside any namespace, hence the qualified type name.
Q_DECLARE_METATYPE(QList<quenrow::TranscriptSegment>)

class TranscriptSegmentCacheTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Checks both directions: the saved bytes match the fixture exactly, and loading them gives an
    // equal cache without logging anything.
    void savesOneSortedLineThatLoadsBackEqual()
    {
        test::IsolatedHome home;
        const TranscriptSegmentCache cache = sampleCache();
        cache.saveThrowing();
        const QString path =
            DataFolders::recordingsDirectory(meetingA) + QStringLiteral("/transcript-cache.json");
        QCOMPARE(TranscriptSegmentCache::cacheURL(meetingA), path);
        QCOMPARE(readAll(path), sampleFile);

        test::LogCapture logs;
        QCOMPARE(TranscriptSegmentCache::load(meetingA), cache);
        QVERIFY(logs.entries().isEmpty());
    }

    void writesWhatTheSharedWriterWould()
    {
        // The cache writes its bytes directly; they must be the shared writer's.
        TranscriptSegmentCache cache = sampleCache();
        // Values on which two JSON writers could easily disagree: quotes, a backslash, a tab, a
        // control character, a character beyond the 16-bit range, an empty text, a huge time and a
        // negative confidence. The floats 0.1f and -0.3333f widen to doubles that are not quite
        // 0.1 and -0.3333, so both writers must widen and print them alike.
        cache.system.segments = {
            Segment {Track::system, 0.1, 1e21,
                     QStringLiteral("\"quoted\" \\ a\tb\u0001 \u00e9\U0001F600 </x>"), 0.1f,
                     TranscriptSegment::SpeakerLabel::unknown},
            Segment {Track::system, 3.0, 3.25, QString(), -0.3333f, {}}};
        cache.system.lastMaxEnd = 1e21;
        // 2 to the power 52 is still exact as a double, so the position survives being read back
        // as a JSON number.
        cache.system.unresolvedASRStartDataByte = quint64(1) << 52;
        const auto bytes = cache.encoded();
        QVERIFY(bytes);
        QCOMPARE(bytes.value(), JsonWriter::compact(cache.toJson()));
        QCOMPARE(TranscriptSegmentCache::decode(bytes.value()).value(), cache);
    }

    void loadsWhatItCanAndKeepsWhatItRejects_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("logged"); // the start of the one line logged

        // Two kinds of rejection are told apart: a readable cache with the wrong version or
        // meeting, and content that cannot be decoded.
        const QString mismatch = QStringLiteral("Cache version/meeting mismatch, starting empty");
        const QString failed = QStringLiteral("Cache load failed (");
        QByteArray version2 = sampleFile;
        version2.replace("\"schemaVersion\":3", "\"schemaVersion\":2");
        QTest::newRow("schemaVersion 2") << version2 << false << mismatch;
        QByteArray foreign = sampleFile;
        foreign.replace("1B4E28BA-2FA1-11D2-883F-0016D3CCA427",
                        "6FA459EA-EE8A-3CA4-894E-DB77E160355E");
        QTest::newRow("another meeting's id") << foreign << false << mismatch;
        // Dropping 9 bytes cuts inside the last "segments" key, so the JSON itself is incomplete.
        QTest::newRow("truncated") << sampleFile.left(sampleFile.size() - 9) << false << failed;
        // This key is required, unlike the two positions that the last row sets to null.
        QByteArray noInspected = sampleFile;
        noInspected.replace("\"inspectedDataBytes\":500000,", "");
        QTest::newRow("no inspectedDataBytes") << noInspected << false << failed;
        QByteArray negative = sampleFile;
        negative.replace("\"processedDataBytes\":480000", "\"processedDataBytes\":-1");
        QTest::newRow("negative position") << negative << false << failed;
        QByteArray fraction = sampleFile;
        fraction.replace("\"processedDataBytes\":480000", "\"processedDataBytes\":4.5");
        QTest::newRow("fractional position") << fraction << false << failed;
        QByteArray badLabel = sampleFile;
        badLabel.replace("\"you\"", "\"me\"");
        QTest::newRow("unknown speaker label") << badLabel << false << failed;
        QTest::newRow("not an object") << QByteArray("[]") << false << failed;
        // Null counts as unset for the optional fields, and an unknown key is skipped, so this
        // file loads. The expected cache in the test resets the same three fields; a change to
        // either place needs the other.
        QByteArray lenient = sampleFile;
        lenient.replace("\"seedStartDataByte\":96000", "\"seedStartDataByte\":null,\"extra\":[1]");
        lenient.replace("\"unresolvedASRStartDataByte\":400000",
                        "\"unresolvedASRStartDataByte\":null");
        lenient.replace("\"speakerLabel\":\"you\",", "\"speakerLabel\":null,");
        QTest::newRow("nulls and unknown keys") << lenient << true << QString();
    }

    void loadsWhatItCanAndKeepsWhatItRejects()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, accepted);
        QFETCH(QString, logged);

        test::IsolatedHome home;
        const QString path = TranscriptSegmentCache::cacheURL(meetingA);
        test::TrackFiles::writeBytes(path, file);
        // Capturing starts after the file is written, so the entries counted below come from the
        // load alone.
        test::LogCapture logs;
        const TranscriptSegmentCache loaded = TranscriptSegmentCache::load(meetingA);
        if (accepted) {
            TranscriptSegmentCache expected = sampleCache();
            expected.mic.seedStartDataByte.reset();
            expected.mic.unresolvedASRStartDataByte.reset();
            expected.mic.segments[0].speakerLabel.reset();
            QCOMPARE(loaded, expected);
            QVERIFY(logs.entries().isEmpty());
            return;
        }
        QCOMPARE(loaded, TranscriptSegmentCache::empty(meetingA));
        const QStringList lines = logs.messages(QStringLiteral("TranscriptSegmentCache"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(logged), qPrintable(lines[0]));
        // A version or meeting mismatch is logged as information, a decoding failure as critical.
        QCOMPARE(logs.entries()[0].type,
                 logged == QStringLiteral("Cache load failed (") ? QtCriticalMsg : QtInfoMsg);
        // The rejected file must stay byte for byte as it was: loading neither deletes it nor
        // replaces it with the empty cache it returns.
        QCOMPARE(readAll(path), file);
    }

    void loadingAMeetingWithoutAFolderCreatesNothing()
    {
        test::IsolatedHome home;
        test::LogCapture logs;
        // Having no file is the normal state of a new meeting, so it yields an empty cache with no
        // log line, and a mere read must not leave folders behind.
        QCOMPARE(TranscriptSegmentCache::load(meetingB), TranscriptSegmentCache::empty(meetingB));
        QVERIFY(logs.entries().isEmpty());
        QVERIFY(!QFileInfo::exists(DataFolders::recordingsDirectoryPath(meetingB)));
        QVERIFY(!QFileInfo::exists(home.dataRoot() + QStringLiteral("/recordings")));
    }

    void aFailedSaveThrowsAndKeepsThePreviousFile()
    {
        test::IsolatedHome home;
        sampleCache().saveThrowing();
        TranscriptSegmentCache broken = sampleCache();
        // JSON has no way to write NaN, so this save has to fail, and the good file saved just
        // before must remain intact.
        broken.mic.segments[0].end = std::nan("");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, broken.saveThrowing());
        QCOMPARE(readAll(TranscriptSegmentCache::cacheURL(meetingA)), sampleFile);

        // A folder where the file goes.
        const QString other = TranscriptSegmentCache::cacheURL(meetingB);
        // Makes the cache file's own path a directory. The meeting's folder then exists, so the
        // failure comes from writing the file and not from creating the folder.
        QVERIFY(QDir().mkpath(other));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 TranscriptSegmentCache::empty(meetingB).saveThrowing());
        // A file where the meeting's folder goes.
        test::TrackFiles::writeBytes(DataFolders::recordingsRoot()
                                         + QStringLiteral("/C56A4180-65AA-42EC-A945-5FD21DEC0538"),
                                     "x");
        // Here the folder itself cannot be created, because a plain file has its name, the
        // meeting's id in upper case. This failure is expected as a FileSystemError.
        QVERIFY_THROWS_EXCEPTION(
            FileSystemError,
            TranscriptSegmentCache::empty(
                QUuid::fromString(QStringLiteral("c56a4180-65aa-42ec-a945-5fd21dec0538")))
                .saveThrowing());
    }

    void mergesDelta_data()
    {
        QTest::addColumn<QList<Segment>>("earlier");
        QTest::addColumn<QList<Segment>>("added");
        QTest::addColumn<double>("from");
        QTest::addColumn<QStringList>("expected"); // texts in result order

        // The earlier segment gives way to the new one: case and punctuation are ignored, so the
        // words match, and the times overlap.
        QTest::newRow("okay so the budget") << QList {seg(10.0, 12.0, "Okay, so the budget.")}
                                            << QList {seg(10.2, 12.1, "okay so the budget")} << 9.0
                                            << QStringList {"okay so the budget"};
        // Being contained is enough when the lengths are close: 4 shared words against 5 is 0.8.
        // The new text wins even though it is the shorter one. In the next row 4 against 6, about
        // 0.67, is too little, and both stay.
        QTest::newRow("4 of 5 words is a repeat")
            << QList {seg(10.0, 12.0, "the budget for next year")}
            << QList {seg(10.3, 12.0, "budget for next year")} << 9.0
            << QStringList {"budget for next year"};
        QTest::newRow("4 inside 6 is not a repeat")
            << QList {seg(10.0, 12.0, "budget for next year")}
            << QList {seg(10.3, 13.0, "so the budget for next year")} << 9.0
            << QStringList {"budget for next year", "so the budget for next year"};
        QTest::newRow("other track never repeats")
            << QList {seg(10.0, 12.0, "same words here")}
            << QList {seg(10.0, 12.0, "same words here", Track::system)} << 9.0
            << QStringList {"same words here", "same words here"};
        // The earlier segment ends at 9.0, equal to the cut-off, so it is kept although the words
        // match and the gap is only 0.5.
        QTest::newRow("ending exactly at the cut-off stays")
            << QList {seg(8.0, 9.0, "same words here")} << QList {seg(9.5, 10.0, "same words here")}
            << 9.0 << QStringList {"same words here", "same words here"};
        QTest::newRow("gap of exactly 1.0 is a repeat")
            << QList {seg(8.0, 10.0, "same words here")}
            << QList {seg(11.0, 12.0, "same words here")} << 9.0 << QStringList {"same words here"};
        QTest::newRow("gap of 1.01 is not") << QList {seg(8.0, 10.0, "same words here")}
                                            << QList {seg(11.01, 12.0, "same words here")} << 9.0
                                            << QStringList {"same words here", "same words here"};
        // Both texts normalize to an empty word list, which matches nothing, so identical
        // punctuation is not treated as a repeat.
        QTest::newRow("punctuation only has no words")
            << QList {seg(10.0, 11.0, "...")} << QList {seg(10.0, 11.0, "...")} << 9.0
            << QStringList {"...", "..."};
        // Repeats are sought only between earlier and new segments, so both copies of "twice"
        // survive. At the shared start 12.0 the earlier "unrelated" comes before them.
        QTest::newRow("new repeats all stay, by start, earlier first on equal starts")
            << QList {seg(12.0, 13.0, "unrelated"), seg(3.0, 4.0, "kept")}
            << QList {seg(12.0, 13.0, "twice"), seg(5.0, 6.0, "new"), seg(12.0, 13.0, "twice")}
            << 9.0 << QStringList {"kept", "new", "unrelated", "twice", "twice"};
        // One é is a letter plus a combining accent, the other a single character; they must
        // compare as the same word. The result keeps the new segment's spelling.
        QTest::newRow("equal words differing only in composition")
            << QList {seg(10.0, 11.0, QStringLiteral("cafe\u0301 au lait"))}
            << QList {seg(10.0, 11.0, QStringLiteral("Caf\u00e9 au lait!"))} << 9.0
            << QStringList {QStringLiteral("Caf\u00e9 au lait!")};
    }

    void mergesDelta()
    {
        QFETCH(QList<Segment>, earlier);
        QFETCH(QList<Segment>, added);
        QFETCH(double, from);
        QFETCH(QStringList, expected);

        const TrackState into = stateWith(earlier);
        const TrackState merged = TranscriptSegmentCache::mergeDelta(into, added, from);
        QStringList texts;
        double maxEnd = 0;
        for (const auto &segment : merged.segments) {
            texts << segment.text;
            maxEnd = std::max(maxEnd, segment.end);
        }
        QCOMPARE(texts, expected);
        QCOMPARE(merged.lastMaxEnd, maxEnd);
        // New segments are never the ones dropped; in a repeat only the earlier one goes.
        for (const auto &segment : added)
            QVERIFY(merged.segments.contains(segment));
        // Merging touches segments and lastMaxEnd only. The byte positions come through unchanged,
        // so advancing them is left to the caller.
        QCOMPARE(merged.seedStartDataByte, into.seedStartDataByte);
        QCOMPARE(merged.processedDataBytes, into.processedDataBytes);
        QCOMPARE(merged.inspectedDataBytes, into.inspectedDataBytes);
        QCOMPARE(merged.unresolvedASRStartDataByte, into.unresolvedASRStartDataByte);
    }

    void emptyDeltaChangesNothing()
    {
        TrackState into = stateWith({seg(1.0, 2.0, "a")});
        into.lastMaxEnd = 99.0; // disagrees with the segments, and stays so
        QCOMPARE(TranscriptSegmentCache::mergeDelta(into, {}, 0.0), into);

        // The new segments arrive out of order and must come back sorted by start. The largest
        // end, 5.5, belongs to the first one passed in, so taking the end of the last one given
        // would yield 2.0.
        const TrackState first = TranscriptSegmentCache::mergeDelta(
            TrackState::empty(), {seg(4.0, 5.5, "b"), seg(1.0, 2.0, "a")}, 0.0);
        QCOMPARE(first.segments, QList({seg(1.0, 2.0, "a"), seg(4.0, 5.5, "b")}));
        QCOMPARE(first.lastMaxEnd, 5.5);
    }

    void splitsWords()
    {
        // An apostrophe splits a word, so "it's" gives "it" and "s", while digits and letters stay
        // joined, as in "3pm" and "q3". The dash produces no empty word.
        QCOMPARE(TranscriptSegmentCache::normalizedWords(
                     QStringLiteral("Okay, it's 3pm \u2014 the Q3 plan.")),
                 QStringList({"okay", "it", "s", "3pm", "the", "q3", "plan"}));
        QVERIFY(TranscriptSegmentCache::normalizedWords(QStringLiteral("... -- !")).isEmpty());
        const QStringList hay {"a", "b", "c", "d"};
        QVERIFY(TranscriptSegmentCache::containsContiguousWords({"c", "d"}, hay));
        QVERIFY(TranscriptSegmentCache::containsContiguousWords({"a"}, hay));
        // Both words occur in order, but "c" lies between them, so they are not contiguous.
        QVERIFY(!TranscriptSegmentCache::containsContiguousWords({"b", "d"}, hay));
        QVERIFY(!TranscriptSegmentCache::containsContiguousWords({}, hay));
        // Five words sought in four: a longer needle must simply give false.
        QVERIFY(!TranscriptSegmentCache::containsContiguousWords(hay + QStringList {"e"}, hay));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include has to follow
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TranscriptSegmentCacheTest)
#include "tst_TranscriptSegmentCache.moc"
