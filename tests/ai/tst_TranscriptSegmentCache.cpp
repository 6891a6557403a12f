/*
 * Checks how new transcript segments are merged into a track's earlier ones without keeping the
 * same words twice. mergeDelta drops an earlier segment when a new one repeats it, keeps the new
 * ones and sorts the result by start. The table gives each rule a row, often with a near miss
 * beside it, and one shared body compares the texts and then the rest of the state. The last test
 * tries the two word helpers, splitting and searching, by themselves.
 */
#include "ai/TranscriptSegmentCache.h"

#include <QTest>

using namespace quenrow;
using Segment = TranscriptSegment;
using Track = TranscriptSegment::Track;
using TrackState = TranscriptSegmentCache::TrackState;

namespace {

Segment seg(double start, double end, const QString &text, Track track = Track::mic)
{
    return Segment {track, start, end, text, 0.9f, {}};
}

// The byte offsets differ from one another, so a merge that mixed up two of them would show.
// lastMaxEnd is worked out over the whole list, as the last segment need not be the one that ends
// latest.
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

} // namespace

Q_DECLARE_METATYPE(QList<quenrow::TranscriptSegment>)

class TranscriptSegmentCacheTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mergesDelta_data()
    {
        QTest::addColumn<QList<Segment>>("earlier");
        QTest::addColumn<QList<Segment>>("added");
        QTest::addColumn<double>("from");
        QTest::addColumn<QStringList>("expected"); // texts in result order

        QTest::newRow("okay so the budget") << QList {seg(10.0, 12.0, "Okay, so the budget.")}
                                            << QList {seg(10.2, 12.1, "okay so the budget")} << 9.0
                                            << QStringList {"okay so the budget"};
        // The 4 words stand in a row within the 5, which is 0.8 of them, so the newer text
        // replaces the longer one. In the next row 4 of 6, about 0.67, is too little and both
        // stay.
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
        // The words match and the gap is only 0.5, so the cut-off alone keeps the earlier segment:
        // it ends at 9.0, not after it.
        QTest::newRow("ending exactly at the cut-off stays")
            << QList {seg(8.0, 9.0, "same words here")} << QList {seg(9.5, 10.0, "same words here")}
            << 9.0 << QStringList {"same words here", "same words here"};
        // The gap runs from the earlier end to the new start, 11.0 - 10.0 = 1.0, and the limit
        // itself still counts as a repeat.
        QTest::newRow("gap of exactly 1.0 is a repeat")
            << QList {seg(8.0, 10.0, "same words here")}
            << QList {seg(11.0, 12.0, "same words here")} << 9.0 << QStringList {"same words here"};
        QTest::newRow("gap of 1.01 is not") << QList {seg(8.0, 10.0, "same words here")}
                                            << QList {seg(11.01, 12.0, "same words here")} << 9.0
                                            << QStringList {"same words here", "same words here"};
        // Both texts come down to no words, and an empty list never matches, so even identical
        // segments stay.
        QTest::newRow("punctuation only has no words")
            << QList {seg(10.0, 11.0, "...")} << QList {seg(10.0, 11.0, "...")} << 9.0
            << QStringList {"...", "..."};
        // The two "twice" segments are not compared with each other: only earlier segments can be
        // dropped.
        QTest::newRow("new repeats all stay, by start, earlier first on equal starts")
            << QList {seg(12.0, 13.0, "unrelated"), seg(3.0, 4.0, "kept")}
            << QList {seg(12.0, 13.0, "twice"), seg(5.0, 6.0, "new"), seg(12.0, 13.0, "twice")}
            << 9.0 << QStringList {"kept", "new", "unrelated", "twice", "twice"};
        // One text has an e with a combining accent, the other a single character. Case and the
        // exclamation mark don't count either.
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
        // The latest end must fit the segments in the result, not those that went in: in the first
        // row it moves from 12.0 to 12.1.
        QCOMPARE(merged.lastMaxEnd, maxEnd);
        for (const auto &segment : added)
            QVERIFY(merged.segments.contains(segment));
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

        const TrackState first = TranscriptSegmentCache::mergeDelta(
            TrackState::empty(), {seg(4.0, 5.5, "b"), seg(1.0, 2.0, "a")}, 0.0);
        QCOMPARE(first.segments, QList({seg(1.0, 2.0, "a"), seg(4.0, 5.5, "b")}));
        QCOMPARE(first.lastMaxEnd, 5.5);
    }

    void splitsWords()
    {
        // Anything but letters and digits splits, so the apostrophe makes two words of "it's"
        // while "3pm" stays whole.
        QCOMPARE(TranscriptSegmentCache::normalizedWords(
                     QStringLiteral("Okay, it's 3pm \u2014 the Q3 plan.")),
                 QStringList({"okay", "it", "s", "3pm", "the", "q3", "plan"}));
        QVERIFY(TranscriptSegmentCache::normalizedWords(QStringLiteral("... -- !")).isEmpty());
        const QStringList hay {"a", "b", "c", "d"};
        QVERIFY(TranscriptSegmentCache::containsContiguousWords({"c", "d"}, hay));
        QVERIFY(TranscriptSegmentCache::containsContiguousWords({"a"}, hay));
        // Both words are present and in order, but c stands between them.
        QVERIFY(!TranscriptSegmentCache::containsContiguousWords({"b", "d"}, hay));
        // An empty search matches nothing, in line with the punctuation-only row above.
        QVERIFY(!TranscriptSegmentCache::containsContiguousWords({}, hay));
        QVERIFY(!TranscriptSegmentCache::containsContiguousWords(hay + QStringList {"e"}, hay));
    }
};

QTEST_GUILESS_MAIN(TranscriptSegmentCacheTest)
#include "tst_TranscriptSegmentCache.moc"
