/*
 * Drives the buttons and keys of a meeting alert without a window, a browser or real time. Harness
 * builds an AlertActions whose hooks write down what they are asked, so a test presses keys or
 * buttons, moves the manual clock and compares the recorded calls. Two flags decide whether the
 * browser starts and whether snooze and dismiss must first pass a quiz. The hooks read them when
 * called, so a test can change them midway.
 */
#include "alerts/AlertActions.h"
#include "base/ManualClock.h"

#include <QTest>

using namespace quenrow;
using namespace std::chrono_literals;
using Button = AlertActions::Button;

namespace {

// The encoded space matters: copying must give %20 back, where a plain toString() would decode it.
const QUrl zoom(QStringLiteral("https://zoom.us/j/123?pwd=a%20b"));

AlertEvent alertWith(std::optional<QUrl> joinURL)
{
    AlertEvent event = AlertEvent::test();
    event.joinURL = std::move(joinURL);
    return event;
}

// Records what the actions asked of the presenter, the browser and the clipboard.
// The presenter opens the alert's own link; the browser gets only siblings' links.
struct Harness
{
    ManualClock clock;
    QStringList calls;
    QStringList clipboard;
    bool quizOn = false;
    bool browserStarts = true;
    int drawn = 0;
    // Declared last and so destroyed first, while the clock and the lists its hooks write to still
    // exist.
    std::unique_ptr<AlertActions> actions;

    explicit Harness(std::optional<QUrl> joinURL = zoom)
    {
        AlertActions::Hooks hooks;
        hooks.openLink = [this](const QUrl &url) {
            calls << QStringLiteral("open ") + url.toString();
            return browserStarts;
        };
        hooks.onJoin = [this] {
            calls << QStringLiteral("join");
            return browserStarts;
        };
        hooks.onSnooze = [this](int minutes) { calls << QStringLiteral("snooze %1").arg(minutes); };
        hooks.onDismiss = [this] { calls << QStringLiteral("dismiss"); };
        hooks.copyText = [this](const QString &text) { clipboard << text; };
        hooks.requireQuiz = [this] { return quizOn; };
        // Alternates a sum with the spider question, so a new draw is visible.
        hooks.drawQuiz = [this] {
            // Counted from 1, odd draws give the sum and even ones the spider. Tests below rely on
            // that order for their answers.
            return ++drawn % 2 == 0 ? Quiz {QStringLiteral("How many legs does a spider have?"),
                                            {QStringLiteral("8"), QStringLiteral("eight")}}
                                    : Quiz {QStringLiteral("What is two plus two?"),
                                            {QStringLiteral("4"), QStringLiteral("four")}};
        };
        actions =
            std::make_unique<AlertActions>(alertWith(std::move(joinURL)), std::move(hooks), clock);
    }

    bool key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        return actions->handleKey(key, modifiers);
    }
};

} // namespace

class TestAlertActions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowDependsOnTheLink_data()
    {
        QTest::addColumn<std::optional<QUrl>>("link");
        QTest::addColumn<QList<Button>>("row");
        QTest::newRow("meeting link")
            << std::optional<QUrl>(zoom)
            << QList<Button> {Button::join, Button::copyLink, Button::snooze, Button::dismiss};
        QTest::newRow("no link") << std::optional<QUrl>()
                                 << QList<Button> {Button::snooze, Button::dismiss};
        // A file link may be copied but not opened, so Join goes while Copy stays.
        QTest::newRow("unsafe link: copy only")
            << std::optional<QUrl>(QUrl(QStringLiteral("file:///etc/passwd")))
            << QList<Button> {Button::copyLink, Button::snooze, Button::dismiss};
    }
    void rowDependsOnTheLink()
    {
        QFETCH(std::optional<QUrl>, link);
        QFETCH(QList<Button>, row);
        Harness h(link);
        QCOMPARE(h.actions->buttons(), row);

        // Return opens only a link that is offered for joining; Ctrl+C needs one.
        const bool joins = row.contains(Button::join);
        QCOMPARE(h.key(Qt::Key_Return), joins);
        QCOMPARE(h.key(Qt::Key_C, Qt::ControlModifier), row.contains(Button::copyLink));
        // Called directly, past the key handling, so join() must itself refuse a link that isn't
        // offered. With a meeting link this makes the second "join".
        h.actions->join();
        const QStringList joined {QStringLiteral("join"), QStringLiteral("join")};
        QCOMPARE(h.calls, joins ? joined : QStringList());
        QCOMPARE(h.clipboard.size(), row.contains(Button::copyLink) ? 1 : 0);
    }

    void keysAsListed_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("Return joins")
            << int(Qt::Key_Return) << int(Qt::NoModifier) << QStringList {QStringLiteral("join")};
        QTest::newRow("s snoozes 5m")
            << int(Qt::Key_S) << int(Qt::NoModifier) << QStringList {QStringLiteral("snooze 5")};
        QTest::newRow("Escape dismisses") << int(Qt::Key_Escape) << int(Qt::NoModifier)
                                          << QStringList {QStringLiteral("dismiss")};
        // Modifiers must match exactly, so a held Shift or Ctrl leaves S or Return unhandled.
        QTest::newRow("Shift+S is not s")
            << int(Qt::Key_S) << int(Qt::ShiftModifier) << QStringList();
        QTest::newRow("Ctrl+Return")
            << int(Qt::Key_Return) << int(Qt::ControlModifier) << QStringList();
        QTest::newRow("other key") << int(Qt::Key_D) << int(Qt::NoModifier) << QStringList();
    }
    void keysAsListed()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QStringList, calls);
        Harness h;
        // handleKey reports whether it used the key, so the rows without calls expect false.
        QCOMPARE(h.key(key, Qt::KeyboardModifiers(modifiers)), !calls.isEmpty());
        QCOMPARE(h.calls, calls);
    }

    void copyFeedbackCountsFromTheFirstCopy()
    {
        Harness h;
        QCOMPARE(h.actions->currentTitle(Button::copyLink), QStringLiteral("Copy link"));
        QVERIFY(h.key(Qt::Key_C, Qt::ControlModifier));
        QCOMPARE(h.clipboard, QStringList {zoom.toString(QUrl::FullyEncoded)});
        QCOMPARE(h.actions->currentTitle(Button::copyLink), QStringLiteral("Copied"));
        QCOMPARE(h.actions->currentIcon(Button::copyLink), QStringLiteral("checkmark"));

        h.clock.advance(1000ms);
        // At 1000 ms the feedback still shows, yet a second press copies again. It does not extend
        // the feedback.
        h.actions->press(Button::copyLink);
        QCOMPARE(h.clipboard.size(), 2);
        h.clock.advance(599ms);
        QVERIFY(h.actions->copiedJoinURL());
        // This makes 1000 + 599 + 1 = 1600 ms since the first copy, but only 600 since the second.
        h.clock.advance(1ms);
        QVERIFY(!h.actions->copiedJoinURL());
        QCOMPARE(h.actions->currentTitle(Button::copyLink), QStringLiteral("Copy link"));
        QCOMPARE(h.actions->currentIcon(Button::copyLink), QStringLiteral("doc.on.doc"));
        h.clock.advance(1000ms); // the second copy's reset changes nothing
        QVERIFY(!h.actions->copiedJoinURL());

        // A later copy starts its own 1.6 s; copying never closes the alert.
        h.actions->copyJoinLink();
        h.clock.advance(1599ms);
        QVERIFY(h.actions->copiedJoinURL());
        h.clock.advance(1ms);
        QVERIFY(!h.actions->copiedJoinURL());
        QVERIFY(h.calls.isEmpty());
    }

    void joinThatCannotOpenKeepsTheAlert()
    {
        Harness h;
        h.browserStarts = false;
        // Must come before the press: it swallows the expected warning, and the test fails if that
        // never arrives.
        QTest::ignoreMessage(QtWarningMsg, "Could not open the join link of \"Test Alert\"");
        h.actions->press(Button::join);
        // No dismiss follows the failed join, so the alert stays up and can show the message.
        QCOMPARE(h.calls, QStringList {QStringLiteral("join")});
        QVERIFY(h.actions->joinFailure().has_value());
        QVERIFY(!h.actions->joinFailure()->isEmpty());

        h.browserStarts = true;
        h.calls.clear();
        h.actions->press(Button::join);
        QCOMPARE(h.calls.last(), QStringLiteral("join"));
        // A join that succeeds clears the message of the failed one.
        QVERIFY(!h.actions->joinFailure());
    }

    void siblingJoinOpensOnlySafeLinks()
    {
        Harness h;
        const QUrl sibling(QStringLiteral("https://meet.google.com/abc-defg-hij"));
        // Siblings go through openLink, not onJoin, and the result tells whether the link was
        // opened.
        QVERIFY(h.actions->joinSibling(sibling));
        QVERIFY(!h.actions->joinSibling(QUrl(QStringLiteral("file:///bin/sh"))));
        QVERIFY(!AlertActions::offersJoin(std::optional<QUrl>()));
        // There is one entry only: the file link was turned down before it reached the browser
        // hook.
        QCOMPARE(h.calls, QStringList {QStringLiteral("open ") + sibling.toString()});
    }

    void quizGatesSnoozeAndDismissButNotJoin()
    {
        Harness h;
        h.quizOn = true;

        // The dismiss is held back, not run. The key counts as used, the quiz takes the place of
        // the buttons, and the action waits for a right answer.
        QVERIFY(h.key(Qt::Key_Escape));
        QVERIFY(h.actions->quiz().has_value());
        QCOMPARE(h.actions->quizHeader(), QStringLiteral("Quick check, then I'll dismiss"));
        QCOMPARE(h.actions->quizBackTitle(), QStringLiteral("Back to alert"));
        QVERIFY(h.actions->buttons().isEmpty());
        QVERIFY(!h.actions->quizFieldFocused());
        // Focus comes 50 ms after the prompt opens, not with it.
        h.clock.advance(50ms);
        QVERIFY(h.actions->quizFieldFocused());
        // Escape goes back to the buttons and nothing else happens.
        QVERIFY(h.key(Qt::Key_Escape));
        QVERIFY(!h.actions->quiz());
        QCOMPARE(h.actions->buttons().size(), 4);

        QVERIFY(h.key(Qt::Key_S));
        QCOMPARE(h.actions->quizHeader(), QStringLiteral("Quick check, then I'll snooze for 5m"));
        // While the prompt shows, the row's keys belong to the answer field.
        QVERIFY(!h.key(Qt::Key_S));
        QVERIFY(!h.key(Qt::Key_C, Qt::ControlModifier));
        // This is the second draw, the spider question, and the answer passes despite its spaces
        // and capital letter. Only then does the held snooze run.
        h.actions->setQuizAnswer(QStringLiteral(" Eight "));
        QVERIFY(h.key(Qt::Key_Return));
        // The list also shows that the dismiss cancelled above never ran.
        QCOMPARE(h.calls, QStringList {QStringLiteral("snooze 5")});
        QVERIFY(!h.actions->quiz());

        // Join is never gated.
        h.calls.clear();
        QVERIFY(h.key(Qt::Key_Return));
        QCOMPARE(h.calls.last(), QStringLiteral("join"));
        QVERIFY(!h.actions->quiz());
    }

    void wrongOrEmptyAnswerDrawsAgain()
    {
        Harness h;
        h.quizOn = true;
        h.actions->press(Button::dismiss);
        const Quiz first = *h.actions->quiz();

        // Draw 1 was the sum, so the empty answer brings up draw 2, the spider.
        h.actions->submitQuiz(); // empty
        QVERIFY(h.actions->quizWasWrong());
        QCOMPARE(h.actions->quizBackTitle(), QStringLiteral("Try a different one →"));
        QVERIFY(*h.actions->quiz() != first);
        // No time has passed on the clock: a redraw focuses the field at once, without the 50 ms
        // of a fresh prompt.
        QVERIFY(h.actions->quizFieldFocused());
        QCOMPARE(h.drawn, 2);

        h.actions->setQuizAnswer(QStringLiteral("four")); // right for the old question only
        h.actions->submitQuiz();
        QVERIFY(h.actions->quizAnswer().isEmpty());
        QCOMPARE(h.drawn, 3);
        QVERIFY(h.calls.isEmpty());

        // Back after a wrong answer; the next Dismiss starts clean.
        h.key(Qt::Key_Escape);
        QVERIFY(!h.actions->quiz());
        // The first Escape closed the quiz, so this one is a new dismiss and makes draw 4.
        h.key(Qt::Key_Escape);
        QVERIFY(!h.actions->quizWasWrong());
        QCOMPARE(h.actions->quizBackTitle(), QStringLiteral("Back to alert"));
        // The answer is read from the quiz on show, so this step works whichever question was
        // drawn.
        h.actions->setQuizAnswer(h.actions->quiz()->acceptableAnswers.values().first());
        h.actions->submitQuiz();
        QCOMPARE(h.calls, QStringList {QStringLiteral("dismiss")});
    }

    void settingAppliesAtTheNextPress()
    {
        Harness h;
        h.key(Qt::Key_S);
        QCOMPARE(h.calls, QStringList {QStringLiteral("snooze 5")});
        // The setting is asked for at each snooze or dismiss, not kept from construction, so the
        // same key now opens a quiz and the call count stays at 1.
        h.quizOn = true;
        h.key(Qt::Key_S);
        QVERIFY(h.actions->quiz().has_value());
        QCOMPARE(h.calls.size(), 1);
    }

    void quizFocusIsDroppedWhenTheQuizCloses()
    {
        Harness h;
        h.quizOn = true;
        h.actions->dismiss();
        // Cancelled before the 50 ms are up, so the pending focus must go with the quiz. The 100
        // ms that follow are well past its time, and no timer may be left running.
        h.actions->cancelQuiz();
        h.clock.advance(100ms);
        QVERIFY(!h.actions->quizFieldFocused());
        QCOMPARE(h.clock.activeTimerCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAlertActions)
#include "tst_AlertActions.moc"
