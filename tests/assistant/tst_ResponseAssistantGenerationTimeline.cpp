/*
 * Checks the list of finished answers of one meeting together with the reader's position in it. A
 * selected index of nullopt stands for the latest page, and a number for an older entry being
 * read. After beginGeneration() the latest page is separate from the entries, while after
 * complete() it is the newest entry itself, and this decides where a first step back lands. The
 * helpers number the answers by their order and join them into one string, so a single comparison
 * covers content, order and trimming.
 */
#include "assistant/ResponseAssistantGenerationTimeline.h"

#include <QTest>

using namespace quenrow;

using Index = std::optional<qsizetype>;

namespace {

const QUuid meetingA = QUuid::fromString(QStringLiteral("{8C0B3D52-6F0A-4B8E-9D6B-0A1E7E2F3A01}"));
const QUuid meetingB = QUuid::fromString(QStringLiteral("{8C0B3D52-6F0A-4B8E-9D6B-0A1E7E2F3A02}"));

// The number 1 in the action is what headerLabel shows as "M1". The id is not set here, and the
// secondary answer test relies on two snapshots having different ids.
ResponseAssistantGenerationSnapshot snapshot(const QString &text)
{
    ResponseAssistantGenerationSnapshot result;
    result.responseContent = text;
    result.action = {QStringLiteral("answer"), QStringLiteral("Answer"), 1};
    return result;
}

// A timeline of meetingA holding completions "0" ... "n-1".
ResponseAssistantGenerationTimeline filled(int n, int capacity = 20)
{
    // The capacity applies at every completion, so the result may hold fewer than n entries:
    // filled(2, -3) holds only "1".
    ResponseAssistantGenerationTimeline timeline;
    for (int i = 0; i < n; ++i)
        timeline.complete(snapshot(QString::number(i)), meetingA, capacity);
    return timeline;
}

// An empty timeline gives an empty string.
QString texts(const ResponseAssistantGenerationTimeline &timeline)
{
    QStringList result;
    for (const auto &entry : timeline.entries())
        result << entry.responseContent;
    return result.join(u' ');
}

} // namespace

class TestResponseAssistantGenerationTimeline : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row fills the timeline, selects a page, then adds one more completion. The index may
    // shift when an older entry goes, but the page being read must stay the same.
    void trimmingSparesThePageBeingRead_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("before"); // completions before the one that trims
        QTest::addColumn<Index>("selectBefore");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<Index>("selectedAfter");

        // The new completion makes 21 entries for 20 places, so "0" is dropped.
        QTest::newRow("nothing selected: the oldest goes")
            << 20 << 20 << Index() << "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20"
            << Index();
        // Entry "0" is spared because it is being read, so "1" goes instead and the index stays 0.
        QTest::newRow("reading the oldest: the next oldest goes")
            << 20 << 20 << Index(0) << "0 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20"
            << Index(0);
        // With "0 1 2" the page being read is "1". Adding "3" drops "0", so "1" moves from index 1
        // to index 0.
        QTest::newRow("reading the newest older page") << 3 << 3 << Index(1) << "1 2 3" << Index(0);
        // The single place belongs to the new completion, so the page being read cannot be kept
        // and the selection returns to the latest page.
        QTest::newRow("capacity 1, only entry selected: it goes")
            << 1 << 1 << Index(0) << "1" << Index();
        QTest::newRow("capacity 0 acts as 1") << 0 << 1 << Index() << "1" << Index();
        // Already while filling, "1" pushes out "0"; then "2" pushes out "1".
        QTest::newRow("capacity -3 acts as 1") << -3 << 2 << Index() << "2" << Index();
        QTest::newRow("below capacity nothing goes") << 20 << 2 << Index(0) << "0 1 2" << Index(0);
    }

    void trimmingSparesThePageBeingRead()
    {
        QFETCH(int, capacity);
        QFETCH(int, before);
        QFETCH(Index, selectBefore);
        QFETCH(QString, kept);
        QFETCH(Index, selectedAfter);

        auto timeline = filled(before, capacity);
        // beginGeneration() makes the latest page separate, so stepping back starts at the newest
        // entry and every index can be reached. Without it the row with a single entry could never
        // select index 0, and the loop would not end.
        if (selectBefore) {
            timeline.beginGeneration(meetingA);
            while (timeline.selectedIndex() != selectBefore)
                timeline.moveBackward();
        }
        const auto reading = timeline.selectedSnapshot();
        QVERIFY(timeline.complete(snapshot(QString::number(before)), meetingA, capacity));
        QCOMPARE(texts(timeline), kept);
        QCOMPARE(timeline.selectedIndex(), selectedAfter);
        // Comparing the snapshot as well as the index proves that the same page is still shown,
        // not just one at the expected position.
        if (selectedAfter)
            QCOMPARE(timeline.selectedSnapshot(), reading);
    }

    void completionsStayWithTheirMeeting()
    {
        ResponseAssistantGenerationTimeline timeline;
        // The first completion starts the timeline's meeting.
        auto first = snapshot("a");
        QVERIFY(timeline.complete(first, meetingA, 20));
        QCOMPARE(timeline.meetingID(), meetingA);
        // A duplicate id is appended, never merged.
        QVERIFY(timeline.complete(first, meetingA, 20));
        QCOMPARE(texts(timeline), "a a");
        // After a completion the newest entry is the latest page, so one step back from two
        // entries lands on index 0.
        timeline.moveBackward();
        QCOMPARE(timeline.selectedIndex(), Index(0));

        // A completion from another meeting is refused as a whole: entries, selection and meeting
        // id all stay as they were.
        QVERIFY(!timeline.complete(snapshot("b"), meetingB, 20));
        QCOMPARE(texts(timeline), "a a");
        QCOMPARE(timeline.selectedIndex(), Index(0));
        QCOMPARE(timeline.meetingID(), meetingA);
    }

    void meetingSwitches()
    {
        auto timeline = filled(3);
        timeline.moveBackward();
        // Both calls return whether the meeting changed. For the same meeting they return false
        // and keep the entries and the page being read.
        QVERIFY(!timeline.beginMeeting(meetingA));
        QVERIFY(!timeline.bindGeneration(meetingA));
        QCOMPARE(texts(timeline), "0 1 2");
        QCOMPARE(timeline.selectedIndex(), Index(1));
        // bindGeneration with the same meeting did not make the latest page separate.
        timeline.moveForward();
        timeline.moveBackward();
        QCOMPARE(timeline.selectedIndex(), Index(1));

        // Another meeting empties the timeline and clears the selection, so no index is left
        // pointing into the removed entries.
        QVERIFY(timeline.bindGeneration(meetingB));
        QCOMPARE(timeline.meetingID(), meetingB);
        QCOMPARE(texts(timeline), "");
        QCOMPARE(timeline.selectedIndex(), Index());

        // Filled anew, because the switch above emptied the timeline; beginMeeting() must clear
        // just as bindGeneration() did.
        timeline = filled(3);
        timeline.moveBackward();
        QVERIFY(timeline.beginMeeting(meetingB));
        QCOMPARE(texts(timeline), "");
        QCOMPARE(timeline.selectedIndex(), Index());
    }

    // The separate column tells whether a generation was begun after the last completion. With
    // three entries a first step back then selects index 2; otherwise entry 2 is the latest page
    // and the step selects index 1.
    void paging_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("separate");
        QTest::addColumn<QString>("moves"); // b backward, f forward
        QTest::addColumn<Index>("selected");

        QTest::newRow("separate latest page: back to the newest entry")
            << 3 << true << "b" << Index(2);
        QTest::newRow("newest entry is the latest page: back to the one before")
            << 3 << false << "b" << Index(1);
        QTest::newRow("one entry, no older page") << 1 << false << "b" << Index();
        QTest::newRow("nothing at all, separate") << 0 << true << "b" << Index();
        QTest::newRow("one entry behind a separate page") << 1 << true << "b" << Index(0);
        // The steps go to 1, then 0, and the last two change nothing.
        QTest::newRow("back stops at the oldest") << 3 << false << "bbbb" << Index(0);
        QTest::newRow("forward moves one page newer") << 3 << false << "bbf" << Index(1);
        // Back selects 1. Forward then gives nullopt rather than 2, because entry 2 is already the
        // latest page.
        QTest::newRow("forward from the newest older page returns to latest")
            << 3 << false << "bf" << Index();
        QTest::newRow("forward past the newest entry when separate")
            << 3 << true << "bf" << Index();
        QTest::newRow("forward on the latest page does nothing") << 3 << false << "f" << Index();
    }

    void paging()
    {
        QFETCH(int, count);
        QFETCH(bool, separate);
        QFETCH(QString, moves);
        QFETCH(Index, selected);

        auto timeline = filled(count);
        // A generation without a meeting id separates the latest page but keeps the entries.
        if (separate)
            timeline.beginGeneration(std::nullopt);
        for (const QChar move : moves) {
            if (move == u'b')
                timeline.moveBackward();
            else
                timeline.moveForward();
        }
        QCOMPARE(timeline.selectedIndex(), selected);
        // The index and the snapshot must agree: either both are present or neither is.
        QCOMPARE(timeline.selectedSnapshot().has_value(), selected.has_value());
        // filled() uses each entry's position as its text, so the text can be checked against the
        // index.
        if (selected)
            QCOMPARE(timeline.selectedSnapshot()->responseContent, QString::number(*selected));
    }

    void secondaryAnswerGoesOnlyToTheLatestFinishedGeneration()
    {
        auto timeline = filled(2);
        const QUuid newest = timeline.entries().constLast().id;
        const QUuid older = timeline.entries().constFirst().id;

        // U+3000 is the ideographic space, so blank covers more than ASCII whitespace. The
        // refusals come before the accepted call, since after that one any further text would be
        // refused for being a second one.
        QVERIFY(!timeline.completeDoubleClick("\u3000\n ", newest, meetingA));
        QVERIFY(!timeline.completeDoubleClick("More", older, meetingA));
        QVERIFY(!timeline.completeDoubleClick("More", newest, meetingB));
        QVERIFY(timeline.completeDoubleClick(" More\n", newest, meetingA));
        // The text is stored as it was given, with its outer whitespace; trimming only serves the
        // blank check.
        QCOMPARE(timeline.entries().constLast().doubleClickContent, " More\n");
        QVERIFY(!timeline.completeDoubleClick("Again", newest, meetingA));
        QCOMPARE(timeline.entries().constLast().doubleClickContent, " More\n");

        auto later = filled(1);
        const QUuid id = later.entries().constLast().id;
        // Once a new generation has begun, the last entry no longer counts as the latest, so its
        // late secondary answer is refused.
        later.beginGeneration(meetingA);
        QVERIFY(!later.completeDoubleClick("More", id, meetingA));
        QVERIFY(!later.entries().constLast().doubleClickContent);
    }

    void badges_data()
    {
        QTest::addColumn<std::optional<qint64>>("seconds");
        QTest::addColumn<QString>("badge");

        using S = std::optional<qint64>;
        QTest::newRow("absent") << S() << "\u2014:\u2014";
        // A negative time is shown as zero.
        QTest::newRow("negative") << S(-5) << "0:00";
        QTest::newRow("zero") << S(0) << "0:00";
        QTest::newRow("59") << S(59) << "0:59";
        QTest::newRow("425") << S(425) << "7:05";
        QTest::newRow("3599") << S(3599) << "59:59";
        // The hours appear from 3600 seconds on, and the minutes then get two digits: 3723 is 3600
        // + 2 * 60 + 3, shown as 1:02:03.
        QTest::newRow("3600") << S(3600) << "1:00:00";
        QTest::newRow("3723") << S(3723) << "1:02:03";
        QTest::newRow("36125") << S(36125) << "10:02:05";
        // The hours neither wrap at a day nor stop at two digits: 360000 / 3600 is 100.
        QTest::newRow("360000") << S(360000) << "100:00:00";
    }

    void badges()
    {
        QFETCH(std::optional<qint64>, seconds);
        QFETCH(QString, badge);

        auto entry = snapshot("x");
        entry.recordingElapsedSeconds = seconds;
        QCOMPARE(entry.historicalBadge(), badge);
    }

    // The label joins the action's number and title with either "Latest" or the badge. 75 seconds
    // read as 1:15, and the flag for the latest page wins even when an elapsed time is known.
    void headers()
    {
        auto latest = snapshot("x");
        QCOMPARE(latest.headerLabel(true), "M1 Answer \u00b7 Latest");
        auto older = snapshot("y");
        older.action = {QStringLiteral("coach"), QStringLiteral("Coach"), 2};
        older.recordingElapsedSeconds = 75;
        QCOMPARE(older.headerLabel(false), "M2 Coach \u00b7 1:15");
        QCOMPARE(older.headerLabel(true), "M2 Coach \u00b7 Latest");
    }
};

QTEST_GUILESS_MAIN(TestResponseAssistantGenerationTimeline)
#include "tst_ResponseAssistantGenerationTimeline.moc"
