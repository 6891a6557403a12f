/*
 * Exercises the per-meeting history that is sent ahead of a new request to the model. Tests drive
 * a fresh store through a cycle: prepare reserves a sequence number and returns the earlier turns,
 * accept files the answer under that preparation, and addSteering places typed notes among them.
 * The token usage kept with an accepted answer decides whether the next prepare shortens the
 * thread, so prepare changes state and the order of calls matters. Helpers build outcomes and
 * expected turns, while the data slots hold the limits on notes, tokens and exchanges.
 */
#include "assistant/ResponseAssistantThreadStore.h"

#include <QTest>

using namespace quenrow;

namespace {

using Store = ResponseAssistantThreadStore;
using Outcome = ResponseAssistantAttemptRunner::Outcome;
using Role = ResponseAssistantTurn::Role;

// Both strings must parse, because QUuid::fromString gives a null id for a malformed one. Two null
// ids are equal, and the tests that keep meetings apart would then work on a single thread.
const QUuid meetingA = QUuid::fromString(QStringLiteral("{0A2F3E1C-1111-4A4A-8B8B-000000000001}"));
const QUuid meetingB = QUuid::fromString(QStringLiteral("{0A2F3E1C-2222-4A4A-8B8B-000000000002}"));
const ResponseAssistantActionReference answerAction {QStringLiteral("answer"),
                                                     QStringLiteral("Answer"), 1};
const QString haiku = QStringLiteral("claude-haiku-4-5");
// The store puts this line before a note when it hands out the thread. It is spelled out here,
// newline included, so that a change of wording fails the comparisons. It is not charged to the
// byte budget of the notes: 768 bytes still fit onto 32,000.
const QString prefixLine =
    QStringLiteral("Operator steering (typed by the user, not spoken transcript):\n");

// Builds an outcome that accept will store. The tests for outcomes that must be ignored start from
// it and spoil one property.
Outcome answered(const QString &text, qint64 inputTokens = 0)
{
    Outcome outcome;
    outcome.responseContent = text;
    outcome.stopReason = AnthropicStopReason {};
    // A later prepare adds this count to the two cache counts and compares the sum with the
    // threshold of its model. The default of 0 keeps a test clear of resets.
    outcome.lastAttemptUsageForContext.inputTokens = inputTokens;
    return outcome;
}

// In the thread a marker stands where the request was, so an exchange is two turns: this one and
// the answer. Message counts are therefore twice the exchanges plus the notes.
ResponseAssistantTurn markerTurn()
{
    return {Role::user, Store::userMarker(answerAction)};
}

ResponseAssistantTurn answerTurn(const QString &text)
{
    return {Role::assistant, text};
}

// Notes carry the user role just as markers do, so the prefix is what tells the two apart.
ResponseAssistantTurn noteTurn(const QString &text)
{
    return {Role::user, prefixLine + text};
}

// One whole generation of the meeting: prepare, then accept its answer.
void generate(Store &store, const QUuid &meeting, const Outcome &outcome,
              const QString &model = haiku)
{
    // The preparation must reach accept, since its sequence number places the answer in the
    // thread. If the previous answer went over the threshold of this model, this call also
    // compacts the thread.
    const auto prepared = store.prepare(meeting, model);
    store.accept(meeting, answerAction, outcome, prepared, Store::engineExchangeCap);
}

// Not a plain read: it runs a real prepare, which takes a sequence number and carries out a reset
// that is due. A test that checks the reset reason has to call prepare itself first.
QList<ResponseAssistantTurn> priorTurns(Store &store, const QUuid &meeting)
{
    return store.prepare(meeting, haiku).priorTurns;
}

// An ASCII letter takes one byte in UTF-8, so the length of the string equals its byte count.
QString repeated(qsizetype bytes)
{
    return QString(bytes, u'a');
}

} // namespace

// Qt Test runs the private slots as tests and takes the rows for a slot from the one with the same
// name plus _data. Rename both together, or QFETCH finds no data.
class TestResponseAssistantThreadStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows probe three limits at their edges: 16,384 bytes for one note, 64 notes for a
    // meeting, and 32,768 bytes for the notes of a meeting together. An empty error column means
    // that the note is taken.
    void steeringNotes_data()
    {
        QTest::addColumn<QList<qsizetype>>("storedNotes"); // byte sizes, already stored
        QTest::addColumn<bool>("storedInOtherMeeting");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("trimmed");
        QTest::addColumn<QString>("error");

        const QString full = description(Store::SteeringError::meetingFull);
        // This message and the one for empty input are written out to pin their wording, while the
        // text for a full meeting is taken from the store.
        const QString tooLong =
            QStringLiteral("Keep each direction or pasted document within 16 KiB of text. Your "
                           "draft is unchanged.");
        const QString empty = QStringLiteral("Enter a direction to add to this meeting.");
        const QList<qsizetype> none;
        const QList<qsizetype> notes63(63, 1);
        const QList<qsizetype> notes64(64, 1);
        // Two notes are needed to reach 32,000 bytes, since one may hold at most 16,384. They
        // leave 768 bytes of the budget.
        const QList<qsizetype> bytes32000 {16000, 16000};

        // Trimming comes before measuring. The raw text is 16,390 bytes in UTF-8, as U+3000 takes
        // three, but 16,384 remain after the blanks are cut.
        QTest::newRow("16,384 bytes after trimming")
            << none << false << " \n" + repeated(16384) + "\u3000\t" << repeated(16384) << "";
        QTest::newRow("16,385 bytes") << none << false << repeated(16385) << "" << tooLong;
        // Blanks go beyond ASCII: U+0085, U+3000 and U+00A0 are trimmed too, so nothing is left
        // and the note is refused as empty.
        QTest::newRow("blanks only") << none << false << " \t\n\r\u0085\u3000\u00a0"
                                     << "" << empty;
        QTest::newRow("nothing") << none << false << ""
                                 << "" << empty;
        // U+2028 does not count as blank. Trimming removes the space after it and leaves one
        // character, which is enough for a note.
        QTest::newRow("line separator is visible") << none << false << "\u2028 "
                                                   << "\u2028"
                                                   << "";
        QTest::newRow("inner blanks kept") << none << false << " say  it\n\nslowly "
                                           << "say  it\n\nslowly"
                                           << "";
        QTest::newRow("64th note") << notes63 << false << "x"
                                   << "x"
                                   << "";
        // The stored notes use 64 of 32,768 bytes, so it is the number of notes that refuses this
        // one.
        QTest::newRow("65th note with bytes to spare") << notes64 << false << "x"
                                                       << "" << full;
        // Limits are kept per meeting: a full meeting B takes nothing from meeting A.
        QTest::newRow("64 notes of another meeting") << notes64 << true << "x"
                                                     << "x"
                                                     << "";
        QTest::newRow("768 bytes onto 32,000")
            << bytes32000 << false << repeated(768) << repeated(768) << "";
        QTest::newRow("769 bytes onto 32,000")
            << bytes32000 << false << repeated(769) << "" << full;
        // Size is measured in UTF-8, not in the UTF-16 units of QString. Here 766 + 2 = 768 bytes
        // fill the budget exactly.
        QTest::newRow("é counts 2, 768 in all")
            << bytes32000 << false << repeated(766) + "é" << repeated(766) + "é"
            << "";
        QTest::newRow("é counts 2, 769 in all") << bytes32000 << false << repeated(767) + "é"
                                                << "" << full;
        QTest::newRow("😀 counts 4, 768 in all")
            << bytes32000 << false << repeated(764) + "😀" << repeated(764) + "😀"
            << "";
        // Counted in UTF-16 units this note would be 767 long and fit. In UTF-8 it is 765 + 4 =
        // 769 bytes, one too many.
        QTest::newRow("😀 counts 4, 769 in all") << bytes32000 << false << repeated(765) + "😀"
                                                << "" << full;
        QTest::newRow("blanks around do not count")
            << bytes32000 << false << "   " + repeated(768) + "   " << repeated(768) << "";
    }

    void steeringNotes()
    {
        QFETCH(QList<qsizetype>, storedNotes);
        QFETCH(bool, storedInOtherMeeting);
        QFETCH(QString, note);
        QFETCH(QString, trimmed);
        QFETCH(QString, error);

        Store store;
        // An exchange comes before the notes to show that answers do not use their budget. If
        // "Earlier" were counted, the rows that fill exactly 32,768 bytes would be refused.
        generate(store, meetingA, answered(QStringLiteral("Earlier")));
        for (const qsizetype bytes : storedNotes)
            QVERIFY(store.addSteering(repeated(bytes), storedInOtherMeeting ? meetingB : meetingA));
        const auto before = priorTurns(store, meetingA);

        const auto result = store.addSteering(note, meetingA);
        const auto after = priorTurns(store, meetingA);

        if (error.isEmpty()) {
            QVERIFY(result.ok());
            QCOMPARE(after.size(), before.size() + 1);
            QCOMPARE(after.mid(0, before.size()), before);
            QCOMPARE(after.last(), noteTurn(trimmed));
        } else {
            QVERIFY(!result.ok());
            QCOMPARE(description(result.error()), error);
            QCOMPARE(after, before);
        }
    }

    void threadIsSentInSequenceOrder()
    {
        Store store;
        generate(store, meetingA, answered(QStringLiteral("First")));
        // This sequence number lies between the two of meeting A, yet the answer must not show up
        // in that thread.
        generate(store, meetingB, answered(QStringLiteral("Other meeting")));
        generate(store, meetingA, answered(QStringLiteral("Second")));
        QVERIFY(store.addSteering(QStringLiteral(" Ask about budget "), meetingA));

        const auto prepared = store.prepare(meetingA, haiku);

        QCOMPARE(Store::userMarker(answerAction),
                 QStringLiteral("[Earlier Quenrow ACTION: answer (Answer). Generated suggestion, "
                                "not spoken transcript.]"));
        const QList<ResponseAssistantTurn> expected {
            markerTurn(),
            answerTurn(QStringLiteral("First")),
            markerTurn(),
            answerTurn(QStringLiteral("Second")),
            noteTurn(QStringLiteral("Ask about budget")),
        };
        QCOMPARE(prepared.priorTurns, expected);
        QCOMPARE(prepared.meetingID, meetingA);
        // Two exchanges make four turns and the note a fifth. Notes raise messageCount but not
        // turnIndex.
        QCOMPARE(prepared.journalState, (TriggerJournalThreadState {2, 5, std::nullopt}));
        // Without a reset the reason is left out of the JSON altogether, not written as null.
        QCOMPARE(prepared.journalState.toJson(),
                 (QJsonObject {{"turnIndex", 2}, {"messageCount", 5}}));
    }

    void unseenMeetingStillUsesASequenceNumber()
    {
        Store store;
        // A meeting without a thread gives no turns and a default journal state, but a number is
        // still reserved. The two numbers can be compared across meetings because the counter
        // belongs to the store.
        const auto first = store.prepare(meetingA, haiku);
        const auto second = store.prepare(meetingB, haiku);

        QVERIFY(first.priorTurns.isEmpty());
        QCOMPARE(first.journalState, TriggerJournalThreadState {});
        QVERIFY(second.sequence > first.sequence);

        // The note typed now takes a newer number than both preparations.
        QVERIFY(store.addSteering(QStringLiteral("note"), meetingA));
        // The answer arrives after the note but is listed before it, because its place is the
        // number reserved by prepare and not the moment of accept.
        store.accept(meetingA, answerAction, answered(QStringLiteral("late")), first,
                     Store::engineExchangeCap);
        QCOMPARE(priorTurns(store, meetingA),
                 (QList {markerTurn(), answerTurn(QStringLiteral("late")),
                         noteTurn(QStringLiteral("note"))}));
    }

    // The family is found inside the model name without regard to case. A name with haiku in it
    // gets the lower threshold even if it also contains opus, and an empty name gets the lower one
    // as well.
    void thresholds_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<qint64>("threshold");

        QTest::newRow("haiku in capitals") << "CLAUDE-HAIKU-4-5" << qint64(150'000);
        QTest::newRow("haiku wins over opus") << "opus-haiku-blend" << qint64(150'000);
        QTest::newRow("opus") << "claude-opus-5" << qint64(750'000);
        QTest::newRow("sonnet") << "claude-sonnet-5" << qint64(750'000);
        QTest::newRow("fable") << "Fable-2" << qint64(750'000);
        QTest::newRow("gpt-5.6-sol") << "gpt-5.6-sol" << qint64(750'000);
        QTest::newRow("gpt-6-astra") << "gpt-6-astra" << qint64(750'000);
        QTest::newRow("gpt-5.6-luna") << "gpt-5.6-luna" << qint64(150'000);
        QTest::newRow("empty") << "" << qint64(150'000);
    }

    void thresholds()
    {
        QFETCH(QString, model);
        QFETCH(qint64, threshold);

        QCOMPARE(Store::contextResetThreshold(model), threshold);
    }

    // A reset needs a sum strictly above the threshold: 1 + 100,000 + 50,000 = 150,001 resets
    // haiku, while 150,000 does not. Missing counts add nothing.
    void contextResetAboveThreshold_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<AnthropicUsage>("usage");
        QTest::addColumn<bool>("resets");

        const auto usage = [](std::optional<qint64> input, std::optional<qint64> read,
                              std::optional<qint64> created) {
            AnthropicUsage value;
            value.inputTokens = input;
            value.cacheReadInputTokens = read;
            value.cacheCreationInputTokens = created;
            value.outputTokens = 900'000; // never counted
            return value;
        };
        QTest::newRow("haiku at 150,000") << "CLAUDE-HAIKU-4-5" << usage(150'000, {}, {}) << false;
        QTest::newRow("haiku at 150,001, three counts")
            << "CLAUDE-HAIKU-4-5" << usage(1, 100'000, 50'000) << true;
        QTest::newRow("haiku at 150,001, cache counts only")
            << "claude-haiku-4-5" << usage({}, 150'000, 1) << true;
        QTest::newRow("opus at 750,000") << "claude-opus-5" << usage(700'000, 50'000, {}) << false;
        QTest::newRow("opus at 750,001") << "claude-opus-5" << usage(700'000, 50'000, 1) << true;
        QTest::newRow("no counts") << "claude-haiku-4-5" << usage({}, {}, {}) << false;
        // Wrapped to 64 bits this sum would be -1, far below 750,000. The row expects a reset all
        // the same, so plain addition is not enough in the store.
        QTest::newRow("counts past 64 bits")
            << "claude-opus-5"
            << usage(std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max(), 1)
            << true;
    }

    void contextResetAboveThreshold()
    {
        QFETCH(QString, model);
        QFETCH(AnthropicUsage, usage);
        QFETCH(bool, resets);

        Store store;
        auto outcome = answered(QStringLiteral("Hello"));
        // The answer itself is generated under haiku. The model of the row first matters in the
        // next prepare, which is where the threshold is applied.
        outcome.lastAttemptUsageForContext = usage;
        generate(store, meetingA, outcome);

        const auto next = store.prepare(meetingA, model);
        QCOMPARE(next.journalState.resetReason.has_value(), resets);
        if (resets)
            QCOMPARE(*next.journalState.resetReason, QStringLiteral("context-compaction"));
        // With one exchange a reset removes nothing.
        QCOMPARE(next.priorTurns, (QList {markerTurn(), answerTurn(QStringLiteral("Hello"))}));
        // A reset clears the stored total; without one it stays.
        QCOMPARE(store.prepare(meetingA, model).journalState.resetReason.has_value(), false);
        QCOMPARE(store.prepare(meetingA, model).journalState.resetReason.has_value(), false);
    }

    // The rows fit one rule: keep half the exchanges, rounded down, but at least 2 and at most 12.
    // The first exchange is one of them and the rest are the newest. Notes stay, even where the
    // exchanges around them go.
    void contextResetKeepsFirstNewestAndNotes_data()
    {
        QTest::addColumn<int>("exchanges");
        QTest::addColumn<QList<int>>("notesAfter"); // a note once this many exchanges exist
        QTest::addColumn<QList<int>>("kept");

        const auto range = [](int from, int to) {
            QList<int> values;
            for (int i = from; i <= to; ++i)
                values.append(i);
            return values;
        };
        // Half of 30 is 15, limited to 12: exchange 0 and the eleven from 19 to 29.
        QTest::newRow("30 exchanges, 5 notes")
            << 30 << QList {0, 3, 12, 20, 30} << QList {0} + range(19, 29);
        QTest::newRow("24 exchanges") << 24 << QList {5} << QList {0} + range(13, 23);
        // Half of 23 rounds down to 11: exchange 0 and the ten from 13 to 22.
        QTest::newRow("23 exchanges") << 23 << QList {22} << QList {0} + range(13, 22);
        QTest::newRow("4 exchanges") << 4 << QList<int> {} << QList {0, 3};
        QTest::newRow("3 exchanges") << 3 << QList {1, 2} << QList {0, 2};
        QTest::newRow("2 exchanges") << 2 << QList {1} << QList {0, 1};
        QTest::newRow("notes only") << 0 << QList {0, 0} << QList<int> {};
    }

    void contextResetKeepsFirstNewestAndNotes()
    {
        QFETCH(int, exchanges);
        QFETCH(QList<int>, notesAfter);
        QFETCH(QList<int>, kept);

        Store store;
        QList<ResponseAssistantTurn> expected;
        const auto addNotes = [&](int exchangeCount) {
            for (const int after : notesAfter) {
                if (after != exchangeCount)
                    continue;
                // The text takes its number from the turns expected so far. That grows with each
                // note, so no two notes read the same and a swapped order is noticed.
                const QString note = QStringLiteral("note %1").arg(expected.size());
                QVERIFY(store.addSteering(note, meetingA));
                expected.append(noteTurn(note));
            }
        };
        addNotes(0);
        // Since generate prepares before it accepts, an earlier answer over the threshold would
        // compact the thread in the middle of the loop and change which exchanges are left.
        for (int i = 0; i < exchanges; ++i) {
            const QString text = QStringLiteral("answer %1").arg(i);
            // Only the last answer goes over the threshold.
            generate(store, meetingA, answered(text, i + 1 == exchanges ? 150'001 : 10));
            if (kept.contains(i))
                expected << markerTurn() << answerTurn(text);
            addNotes(i + 1);
        }
        // Neither a blank answer nor its token count is stored, so the prepare below must report
        // no reset and leave both notes in place.
        if (exchanges == 0)
            generate(store, meetingA, answered(QStringLiteral("  "), 150'001)); // blank, ignored

        // This call does the compaction. Its result has to be kept, because later calls no longer
        // report the reason.
        const auto prepared = store.prepare(meetingA, haiku);

        QCOMPARE(prepared.priorTurns, expected);
        QCOMPARE(prepared.journalState.turnIndex, kept.size());
        QCOMPARE(prepared.journalState.messageCount, expected.size());
        QCOMPARE(prepared.journalState.resetReason.has_value(), exchanges > 0);
        // The compacted thread is what the store keeps.
        QCOMPARE(priorTurns(store, meetingA), expected);
    }

    void exchangeCapKeepsTheFirst()
    {
        Store store;
        for (int i = 0; i < 81; ++i)
            generate(store, meetingA, answered(QString::number(i)));

        const auto prepared = store.prepare(meetingA, haiku);

        QCOMPARE(prepared.journalState.turnIndex, 80);
        // Markers sit at the even indexes, so 1 and 3 are the first two answers. After "0" comes
        // "2": the 81st exchange pushed out "1", the oldest one after the first.
        QCOMPARE(prepared.priorTurns.at(1), answerTurn(QStringLiteral("0")));
        QCOMPARE(prepared.priorTurns.at(3), answerTurn(QStringLiteral("2")));
        QCOMPARE(prepared.priorTurns.last(), answerTurn(QStringLiteral("80")));
        QVERIFY(!prepared.journalState.resetReason);
    }

    void ineligibleOutcomesChangeNothing_data()
    {
        QTest::addColumn<Outcome>("outcome");

        Outcome cancelled = answered(QStringLiteral("Partial"), 5);
        cancelled.wasCancelled = true;
        Outcome failed = answered(QStringLiteral("Partial"), 5);
        failed.terminalError = ResponseAssistantNetworkError {QNetworkReply::RemoteHostClosedError,
                                                              QStringLiteral("closed")};
        Outcome refused = answered(QStringLiteral("I can't help with that."), 5);
        // The outcome has text and no error, so the refusal alone must keep it out of the thread.
        refused.stopReason = AnthropicStopReason {AnthropicStopReason::Kind::refusal, {}};

        QTest::newRow("cancelled") << cancelled;
        QTest::newRow("failed") << failed;
        QTest::newRow("refused with text") << refused;
        QTest::newRow("blank") << answered(QStringLiteral(" \n\u3000\u0085"), 5);
        QTest::newRow("empty") << answered(QString(), 5);
    }

    void ineligibleOutcomesChangeNothing()
    {
        QFETCH(Outcome, outcome);

        Store store;
        // Stays one token above the haiku threshold. Had one of the outcomes below been accepted
        // for this meeting, its 5 tokens would replace the total and the reset would not come.
        generate(store, meetingA, answered(QStringLiteral("Kept"), 150'001));
        const auto prepared = store.prepare(meetingB, haiku);
        store.accept(meetingB, answerAction, outcome, prepared, Store::engineExchangeCap);
        // Passes no preparation, because preparing meeting A here would already carry out the
        // reset that is checked further down.
        store.accept(meetingA, answerAction, outcome, std::nullopt, Store::engineExchangeCap);

        QVERIFY(priorTurns(store, meetingB).isEmpty());
        // Meeting A's total still stands: its next request resets.
        const auto next = store.prepare(meetingA, haiku);
        QVERIFY(next.journalState.resetReason);
        QCOMPARE(next.priorTurns, (QList {markerTurn(), answerTurn(QStringLiteral("Kept"))}));
    }

    void acceptRecordsEachPreparationOnceForItsMeeting()
    {
        Store store;
        const auto prepared = store.prepare(meetingA, haiku);
        store.accept(meetingA, answerAction, answered(QStringLiteral("Once"), 10), prepared,
                     Store::engineExchangeCap);
        // The preparation was used up by the first accept, so neither this text nor its 900,000
        // tokens may be recorded. The tokens would otherwise show as a reset in the next prepare.
        store.accept(meetingA, answerAction, answered(QStringLiteral("Twice"), 900'000), prepared,
                     Store::engineExchangeCap);
        // A preparation is also tied to its meeting and cannot be used to file an answer under
        // another one.
        store.accept(meetingB, answerAction, answered(QStringLiteral("Elsewhere"), 900'000),
                     prepared, Store::engineExchangeCap);

        const auto nextA = store.prepare(meetingA, haiku);
        QCOMPARE(nextA.priorTurns, (QList {markerTurn(), answerTurn(QStringLiteral("Once"))}));
        QVERIFY(!nextA.journalState.resetReason);
        QVERIFY(priorTurns(store, meetingB).isEmpty());
    }

    // Unlike notes, answers keep their surrounding blanks. Trimming serves to detect a blank
    // answer, not to change what is stored.
    void answerIsStoredAsStreamed()
    {
        Store store;
        const QString streamed = QStringLiteral("\n  Ask them **why** now.\n\n");
        generate(store, meetingA, answered(streamed));
        QCOMPARE(priorTurns(store, meetingA).last(), answerTurn(streamed));
    }
};

// The guiless main creates a QCoreApplication, so no display is needed. The moc include has to
// follow because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestResponseAssistantThreadStore)
#include "tst_ResponseAssistantThreadStore.moc"
