/*
 * Checks the optional second answer at two levels: the static helpers that decide on it, build its
 * request and shape its text, and a Runner that is driven with streams made by the test. Each
 * _data slot fills a table, and Qt Test runs the slot of the same name once per row. The runner
 * tests follow one order: prepare a generation, start it with a stream factory, then feed the
 * stream or cancel. Their results arrive through the event loop, so they let it run before they
 * compare.
 */
#include "assistant/ResponseAssistantDoubleClick.h"
#include "assistant/ResponseAssistantDoubleClickRunner.h"

#include <QPointer>
#include <QTest>

using namespace quenrow;

using Runner = ResponseAssistantDoubleClickRunner;
using Outcome = ResponseAssistantAttemptRunner::Outcome;

namespace {

// Builds a finished attempt. wasCancelled keeps its default, so a caller changes just the property
// that its row is about.
Outcome answered(const QString &text = QStringLiteral("- Ship Friday."),
                 AnthropicStopReason::Kind stop = AnthropicStopReason::Kind::endTurn)
{
    Outcome outcome;
    outcome.responseContent = text;
    outcome.stopReason = AnthropicStopReason {stop, QString()};
    return outcome;
}

} // namespace

class TestResponseAssistantDoubleClick : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An accepted line has optional leading blanks, a marker (a sign, or digits with a full stop
    // or parenthesis), then at least one blank and some text. The false rows break one part of
    // that each.
    void isBullet_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("bullet");

        QTest::newRow("indented asterisk") << "  * x" << true;
        QTest::newRow("bullet sign, two blanks") << "\u2022  x" << true;
        QTest::newRow("two-digit number") << "10. x" << true;
        // U+0663 is the Arabic-Indic digit three, so a number need not be written in ASCII digits
        // to count.
        QTest::newRow("Arabic-Indic digit, parenthesis") << "\u0663) x" << true;
        QTest::newRow("plus, tab-indented") << "\t+ x" << true;
        // Without a blank after the hyphen the line is ordinary text; counting it would make the
        // cap cut a reply too early.
        QTest::newRow("hyphen glued to a word") << "-x" << false;
        QTest::newRow("number glued to a word") << "1.x" << false;
        QTest::newRow("letter, parenthesis") << "a) x" << false;
        // A marker with nothing after it does not count as a bullet.
        QTest::newRow("bare hyphen") << "-" << false;
        QTest::newRow("plain text") << "Here is more." << false;
    }

    void isBullet()
    {
        QFETCH(QString, line);
        QFETCH(bool, bullet);
        QCOMPARE(Runner::isBullet(line), bullet);
    }

    void cappedAtThreeBullets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("capped");

        // The cap counts bullets, not lines: the blank line is kept and takes no place, and the
        // cut falls just before "- four", with no line break left at the end.
        QTest::newRow("five hyphen bullets, a blank line after the second")
            << "- one\n- two\n\n- three\n- four\n- five"
            << "- one\n- two\n\n- three";
        // The introduction is kept but not counted, and "1." and "2)" count alike, so four of the
        // five lines remain.
        QTest::newRow("introduction and four numbered items")
            << "More to add:\n1. one\n2) two\n3. three\n4) four"
            << "More to add:\n1. one\n2) two\n3. three";
        // An indented continuation line belongs to its bullet, and text below the cap comes back
        // unchanged.
        QTest::newRow("fewer than three") << "- one\n  more about one"
                                          << "- one\n  more about one";
    }

    void cappedAtThreeBullets()
    {
        QFETCH(QString, text);
        QFETCH(QString, capped);
        QCOMPARE(Runner::cappedAtThreeBullets(text), capped);
    }

    // The first three rows are the accepted cases, one per model id. Each later row differs from
    // the first in one property, so a wrong result points at that property. The outcome column is
    // a keyword that eligibility() turns into an Outcome; an empty one means a normal finish.
    void eligibility_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<ResponseAssistantProvider>("provider");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("eligible");

        const auto openAI = ResponseAssistantProvider::openAI;
        QTest::newRow("answer, gpt-5.6-sol") << "answer" << openAI << "gpt-5.6-sol"
                                             << "" << true;
        QTest::newRow("answer, gpt-6-astra") << "answer" << openAI << "gpt-6-astra"
                                             << "" << true;
        QTest::newRow("answer, gpt-5.6-luna") << "answer" << openAI << "gpt-5.6-luna"
                                              << "" << true;
        QTest::newRow("coach") << "coach" << openAI << "gpt-5.6-sol"
                               << "" << false;
        QTest::newRow("questions") << "questions" << openAI << "gpt-5.6-sol"
                                   << "" << false;
        // The model id stays an accepted one, so the provider alone must rule this row out.
        QTest::newRow("Anthropic")
            << "answer" << ResponseAssistantProvider::anthropic << "gpt-5.6-sol"
            << "" << false;
        // This id is the beginning of two accepted ids, which shows that a matching prefix is not
        // enough.
        QTest::newRow("other OpenAI id") << "answer" << openAI << "gpt-5.6"
                                         << "" << false;
        QTest::newRow("max tokens") << "answer" << openAI << "gpt-5.6-sol"
                                    << "maxTokens" << false;
        QTest::newRow("no stop") << "answer" << openAI << "gpt-5.6-sol"
                                 << "no stop" << false;
        QTest::newRow("cancelled") << "answer" << openAI << "gpt-5.6-sol"
                                   << "cancelled" << false;
        QTest::newRow("blank") << "answer" << openAI << "gpt-5.6-sol"
                               << "blank" << false;
    }

    void eligibility()
    {
        QFETCH(QString, action);
        QFETCH(ResponseAssistantProvider, provider);
        QFETCH(QString, model);
        QFETCH(QString, outcome);
        QFETCH(bool, eligible);

        // The blank answer is made of whitespace rather than being empty, so a plain isEmpty()
        // test in isEligible would not catch it.
        Outcome made = answered(outcome == u"blank" ? QStringLiteral(" \n ") : QStringLiteral("x"),
                                outcome == u"maxTokens" ? AnthropicStopReason::Kind::maxTokens
                                                        : AnthropicStopReason::Kind::endTurn);
        // An attempt can end without any stop reason, which is a different state from having one
        // other than endTurn.
        if (outcome == u"no stop")
            made.stopReason.reset();
        made.wasCancelled = outcome == u"cancelled";
        QCOMPARE(ResponseAssistantDoubleClick::isEligible(action, provider, model, made), eligible);
    }

    // Both bounds are held within 3 to 60, and the upper one is never below the lower. So 2 to 80
    // becomes 3 to 60, 70 to 90 becomes 60 to 60, and the reversed 40 to 20 becomes 40 to 40.
    void request_data()
    {
        QTest::addColumn<qint64>("wordMin");
        QTest::addColumn<qint64>("wordMax");
        QTest::addColumn<QString>("range");

        QTest::newRow("2 to 80") << qint64(2) << qint64(80) << "3 to 60";
        QTest::newRow("40 to 20") << qint64(40) << qint64(20) << "40 to 40";
        QTest::newRow("70 to 90") << qint64(70) << qint64(90) << "60 to 60";
        QTest::newRow("3 to 60") << qint64(3) << qint64(60) << "3 to 60";
    }

    void request()
    {
        QFETCH(qint64, wordMin);
        QFETCH(qint64, wordMax);
        QFETCH(QString, range);

        const QList<ResponseAssistantTurn> earlier {
            {ResponseAssistantTurn::Role::user, QStringLiteral("earlier question")},
            {ResponseAssistantTurn::Role::assistant, QStringLiteral("earlier answer")}};
        // The effort here is "medium" while the secondary request asks for xhigh, so an effort
        // copied from the primary by mistake would show up below.
        const auto primary = ResponseAssistantRequest::realCall(
            QStringLiteral("SYSTEM"), QStringLiteral("TAIL"), earlier, QStringLiteral("USER"),
            QStringLiteral("gpt-5.6-sol"), true, 4000, QStringLiteral("disabled"),
            QStringLiteral("medium"));
        ResponseAssistantPromptBuilder::Format format;
        format.wordMin = wordMin;
        format.wordMax = wordMax;

        // The transcript is only whitespace, which must be treated as having none.
        const auto secondary = ResponseAssistantDoubleClick::request(
            primary, QStringLiteral("ANSWER"), QStringLiteral(" \n "), format,
            ResponseAssistantDoubleClickEffort::xhigh);

        // The system prompt, model, fast mode, token limit and thinking are taken over from the
        // primary request; the turns, the user message and the effort are what change.
        QCOMPARE(secondary.systemPromptCached, primary.systemPromptCached);
        QCOMPARE(secondary.systemPromptTail, primary.systemPromptTail);
        // The primary's user message and its answer are added as turns after the earlier ones,
        // giving four in this order. The model then sees its own answer as already given.
        const QList<ResponseAssistantTurn> turns = earlier
            + QList<ResponseAssistantTurn> {
                {ResponseAssistantTurn::Role::user, QStringLiteral("USER")},
                {ResponseAssistantTurn::Role::assistant, QStringLiteral("ANSWER")}};
        QCOMPARE(secondary.priorTurns, turns);
        QCOMPARE(secondary.model, primary.model);
        QCOMPARE(secondary.fastMode, true);
        QCOMPARE(secondary.maxTokens, 4000);
        QCOMPARE(secondary.thinking, QStringLiteral("disabled"));
        QCOMPARE(secondary.effort, QStringLiteral("xhigh"));
        const QString &task = secondary.currentUserMessage;
        // Only the start, the transcript sentence and the ending are compared, so the wording
        // between them can change without touching this test.
        QVERIFY(task.startsWith(u"--- DOUBLE CLICK: SECONDARY ANSWER TASK ---\n"));
        QVERIFY(task.contains(u"\nNo newer transcript snapshot is available.\n\n"));
        QVERIFY(task.endsWith(QStringLiteral("aiming for the configured ") + range
                              + QStringLiteral(" words per bullet. If nothing worthwhile "
                                               "remains, return exactly [NO_ADDITION].")));
    }

    // With a newer transcript the text stands between two marker lines, and the task follows after
    // one blank line. An empty primary request and a default format are enough here, as neither
    // affects the quoted block.
    void newerTranscriptIsQuoted()
    {
        const auto secondary = ResponseAssistantDoubleClick::request(
            {}, QStringLiteral("A"), QStringLiteral("[Others] now Friday?"), {},
            ResponseAssistantDoubleClickEffort::high);
        QVERIFY(secondary.currentUserMessage.contains(
            u"--- LATEST TRANSCRIPT SNAPSHOT ---\n[Others] now Friday?\n--- END LATEST "
            u"TRANSCRIPT SNAPSHOT ---\n\nFind"));
        QCOMPARE(secondary.effort, QStringLiteral("high"));
    }

    void startsOncePerPreparedGeneration()
    {
        Runner runner;
        const QUuid first = QUuid::createUuid();
        // Counts the calls of the factory, and so how many streams the runner asked for.
        int streams = 0;
        const auto stream = [&streams](const ResponseAssistantRequest &) {
            ++streams;
            return std::make_unique<ResponseAssistantStream>();
        };
        // Nothing has been prepared yet, so start() must return without asking for a stream.
        runner.start(first, {}, stream, {});
        QCOMPARE(streams, 0);

        runner.prepare(first);
        // A generation is prepared, but under another id, so this start is ignored too.
        runner.start(QUuid::createUuid(), {}, stream, {});
        QCOMPARE(streams, 0);
        // The first matching start uses up the preparation; the second, with the same id, must not
        // open another stream.
        runner.start(first, {}, stream, {});
        runner.start(first, {}, stream, {});
        QCOMPARE(streams, 1);
        QVERIFY(runner.isRunning());
        QVERIFY(runner.ownsStartedGeneration(first));

        // Cancelling ends the run and also gives up ownership, so a late result for this id can no
        // longer be claimed.
        runner.cancel();
        QVERIFY(!runner.isRunning());
        QVERIFY(!runner.ownsStartedGeneration(first));
        // The dropped stream's pending read ends the task.
        QCoreApplication::processEvents();
    }

    // The completions column lists every text the callback receives, so an empty list means it is
    // never called. A false endTurn sends maxTokens instead, and cancelBy names what happens after
    // the events are queued but before they are delivered.
    void completionGetsThreeBulletsOnlyWhileOwned_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("endTurn");
        QTest::addColumn<QString>("cancelBy");
        QTest::addColumn<QStringList>("completions");

        // The line breaks around the reply are trimmed and the fourth bullet is dropped before the
        // callback sees the text.
        QTest::newRow("four bullets") << "\n- a\n- b\n- c\n- d\n"
                                      << true << "" << QStringList {"- a\n- b\n- c"};
        // The marker discards the whole reply, even when a usable bullet comes before it.
        QTest::newRow("marker after bullets")
            << "- a\n[NO_ADDITION]" << true << "" << QStringList {};
        QTest::newRow("max tokens") << "- a" << false << "" << QStringList {};
        QTest::newRow("blank") << " \n " << true << "" << QStringList {};
        QTest::newRow("a new generation meanwhile") << "- a" << true << "prepare" << QStringList {};
        QTest::newRow("runner gone") << "- a" << true << "destroy" << QStringList {};
    }

    void completionGetsThreeBulletsOnlyWhileOwned()
    {
        QFETCH(QString, reply);
        QFETCH(bool, endTurn);
        QFETCH(QString, cancelBy);
        QFETCH(QStringList, completions);

        auto runner = std::make_unique<Runner>();
        const QUuid id = QUuid::createUuid();
        // The runner owns the stream and may delete it at any point; QPointer then turns null
        // instead of dangling.
        QPointer<ResponseAssistantStream> fed;
        QStringList received;
        runner->prepare(id);
        runner->start(
            id, {},
            [&fed](const ResponseAssistantRequest &) {
                auto made = std::make_unique<ResponseAssistantStream>();
                // The raw pointer is noted before the unique_ptr is handed over to the runner.
                fed = made.get();
                return made;
            },
            [&received](const QString &text) { received << text; });
        // start() calls the factory before it returns, so the stream must exist by now.
        QVERIFY(fed);
        fed->yield(AnthropicStreamEvent::textDelta(reply));
        fed->yield(AnthropicStreamEvent::stop(
            {endTurn ? AnthropicStopReason::Kind::endTurn : AnthropicStopReason::Kind::maxTokens,
             QString()}));
        // Held until the stream's events are delivered.
        if (cancelBy == u"prepare")
            runner->prepare(QUuid::createUuid());
        if (cancelBy == u"destroy")
            runner.reset();
        // Cancelling or destroying the runner may already have deleted the stream.
        if (fed)
            fed->finish();
        // Stops waiting once the stream is gone, the runner is gone or the run has ended. The
        // order of the checks keeps a destroyed runner from being dereferenced.
        QTRY_VERIFY(!fed || !runner || !runner->isRunning());
        // One more pass gives an unwanted callback the chance to arrive before the list is
        // compared.
        QCoreApplication::processEvents();

        QCOMPARE(received, completions);
        // An uncancelled run still owns its generation after it ends, even in the rows where no
        // text was delivered.
        if (runner && cancelBy.isEmpty())
            QVERIFY(runner->ownsStartedGeneration(id));
    }
};

// Creates a QCoreApplication without a GUI, which provides the event loop that the runner tests
// need. The moc output is included below because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestResponseAssistantDoubleClick)
#include "tst_ResponseAssistantDoubleClick.moc"
