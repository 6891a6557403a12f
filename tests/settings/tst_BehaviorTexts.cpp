/*
 * Checks the texts and slider values that BehaviorTexts hands to a settings pane. Most tests come
 * in pairs: Qt Test runs the slot ending in _data first to fill a table, then runs its namesake
 * once per row, which fetches the columns and compares one result. No state passes between tests.
 * Home folder, current time and locale go in as arguments where a result depends on them, so the
 * expected texts hold on any machine.
 */
#include "settings/BehaviorTexts.h"

#include <QTest>

using namespace quenrow;
using Slider = BehaviorTexts::Slider;

// Lets a Slider travel through a test table, whose cells are stored and fetched by metatype. The
// macro belongs at global scope, outside any namespace, hence the full type name instead of the
// alias above.
Q_DECLARE_METATYPE(quenrow::BehaviorTexts::Slider)

class TestBehaviorTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void autoStopCaptionShowsWholeMinutes_data()
    {
        // Column names and types have to match the QFETCH lines of the test exactly. That is why
        // the rows write qint64(300): a bare 300 is an int, and Qt Test stops on a cell whose type
        // differs from its column.
        QTest::addColumn<qint64>("grace");
        QTest::addColumn<qint64>("silence");
        QTest::addColumn<QString>("caption");
        // Builds the expected caption from minutes, while the function under test takes seconds.
        // The first arg() fills %1 with the grace period and the second fills %2 with the silence.
        const auto text = [](int g, int s) {
            return QStringLiteral("Stops the recording once (a) the calendar event's end time has "
                                  "passed by %1 min OR (b) your meeting app (Zoom, Teams, etc.) "
                                  "quits \u2014 and either signal is followed by %2 min of "
                                  "silence. Recordings started manually with no calendar event "
                                  "or meeting app to watch aren't affected \u2014 you'll still "
                                  "need to hit Stop.")
                .arg(g)
                .arg(s);
        };
        QTest::newRow("defaults") << qint64(300) << qint64(120) << text(5, 2);
        // 90 / 60 is 1.5 and the caption shows 1: minutes are cut off, not rounded, or this row
        // would read 2.
        QTest::newRow("90 s is 1 min") << qint64(90) << qint64(120) << text(1, 2);
        QTest::newRow("59 s is 0 min") << qint64(300) << qint64(59) << text(5, 0);
        // Zero gets no wording of its own; the caption simply shows 0 twice.
        QTest::newRow("nothing") << qint64(0) << qint64(0) << text(0, 0);
    }

    void autoStopCaptionShowsWholeMinutes()
    {
        QFETCH(qint64, grace);
        QFETCH(qint64, silence);
        QFETCH(QString, caption);
        QCOMPARE(BehaviorTexts::autoStopCaption(grace, silence), caption);
    }

    void maxRecordingLabel_data()
    {
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<QString>("label");
        QTest::newRow("under an hour") << qint64(55) << "55 min";
        // The unit changes at exactly 60 minutes, and hours carry one decimal even when whole: 55
        // stays "55 min", 60 becomes "1.0 h".
        QTest::newRow("an hour") << qint64(60) << "1.0 h";
        QTest::newRow("an hour and a half") << qint64(90) << "1.5 h";
        QTest::newRow("the top of the slider") << qint64(480) << "8.0 h";
        QTest::newRow("the bottom of the slider") << qint64(5) << "5 min";
        // 500 / 60 is 8.33, shown as 8.3. The label reports a stored value as it is, whereas
        // sliderWrite lowers the same 500 to 480.
        QTest::newRow("stored above the range") << qint64(500) << "8.3 h";
    }

    void maxRecordingLabel()
    {
        QFETCH(qint64, minutes);
        QFETCH(QString, label);
        QCOMPARE(BehaviorTexts::maxRecordingLabel(minutes), label);
    }

    // Each row gives a raw slider position and the integer to be stored. Rounding goes to the
    // nearest step, with halves going up; the length slider also holds the result between 5 and
    // 480.
    void slidersWriteWholeStepsInsideTheirRange_data()
    {
        QTest::addColumn<Slider>("slider");
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("written");
        QTest::newRow("length: a half step rounds away from zero")
            << Slider::maxRecordingMinutes << 7.5 << qint64(10);
        QTest::newRow("length: below the range is raised")
            << Slider::maxRecordingMinutes << 2.0 << qint64(5);
        QTest::newRow("length: above the range is lowered")
            << Slider::maxRecordingMinutes << 500.0 << qint64(480);
        QTest::newRow("length: the top") << Slider::maxRecordingMinutes << 480.0 << qint64(480);
        QTest::newRow("length: the bottom") << Slider::maxRecordingMinutes << 5.0 << qint64(5);
        // 2 rounds down to 0 and stays there; no lower limit lifts it, unlike the length slider,
        // where 2 becomes 5.
        QTest::newRow("threshold: not clamped") << Slider::nudgeThreshold << 2.0 << qint64(0);
        // With steps of 5, 182.5 is 36.5 steps and goes to 37, giving 185. Rounding halves to the
        // even step would give 180, so this row tells the two rules apart.
        QTest::newRow("threshold: a half step") << Slider::nudgeThreshold << 182.5 << qint64(185);
        QTest::newRow("auto-dismiss: whole seconds")
            << Slider::nudgeAutoDismiss << 0.5 << qint64(1);
        QTest::newRow("auto-dismiss: zero") << Slider::nudgeAutoDismiss << 0.0 << qint64(0);
        // With steps of 15, 22.5 is one and a half steps and becomes 30, while 7.4 in the next row
        // is just under half a step and falls to 0.
        QTest::newRow("repeat: a half step") << Slider::nudgeRepeat << 22.5 << qint64(30);
        QTest::newRow("repeat: under half a step") << Slider::nudgeRepeat << 7.4 << qint64(0);
        QTest::newRow("repeat: the top") << Slider::nudgeRepeat << 300.0 << qint64(300);
    }

    void slidersWriteWholeStepsInsideTheirRange()
    {
        QFETCH(Slider, slider);
        QFETCH(double, value);
        QFETCH(qint64, written);
        QCOMPARE(BehaviorTexts::sliderWrite(slider, value), written);
    }

    void everySliderPositionWritesItsOwnValue()
    {
        // The pane's QSlider moves in whole steps and hands over position × step:
        // every position must store exactly that, inside the range.
        for (const Slider slider : {Slider::maxRecordingMinutes, Slider::nudgeThreshold,
                                    Slider::nudgeAutoDismiss, Slider::nudgeRepeat}) {
            const BehaviorTexts::SliderRange range = BehaviorTexts::range(slider);
            // Both ends have to be multiples of the step, since the loop below finds its first and
            // last position by integer division. With a minimum of 7 and a step of 5, for example,
            // it would start at 5, outside the range.
            QCOMPARE(range.minimum % range.step, 0);
            QCOMPARE(range.maximum % range.step, 0);
            for (qint64 position = range.minimum / range.step;
                 position <= range.maximum / range.step; ++position) {
                const qint64 value = position * range.step;
                // A failing QCOMPARE returns from the whole test, so the first bad position ends
                // the check for the remaining sliders too.
                QCOMPARE(BehaviorTexts::sliderWrite(slider, double(value)), value);
            }
        }
    }

    void nudgeLabelsAndCaptions_data()
    {
        // Chooses the pair of functions a row exercises: true for the repeat label and caption,
        // false for the auto-dismiss ones.
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("caption");
        // Zero seconds means the feature is off, and each setting has its own word for it: "Never"
        // here, "Off" for repeat. The captions switch to a different sentence as well.
        QTest::newRow("auto-dismiss never")
            << false << qint64(0) << "Never"
            << "The nudge stays until you click \u2715 or the run naturally ends.";
        QTest::newRow("auto-dismiss after 10 s")
            << false << qint64(10) << "10 sec"
            << "Fades on its own after that many seconds. Click \u2715 to dismiss sooner.";
        QTest::newRow("repeat off")
            << true << qint64(0) << "Off"
            << "Nudge fires once per run. Next fires only when someone else takes the mic.";
        // The repeat caption carries the number itself, while the auto-dismiss caption says "that
        // many seconds" and leaves the number to the label.
        QTest::newRow("repeat every 45 s")
            << true << qint64(45) << "45 sec"
            << "If you keep holding the floor, nudge again every 45 seconds.";
    }

    void nudgeLabelsAndCaptions()
    {
        QFETCH(bool, repeat);
        QFETCH(qint64, seconds);
        QFETCH(QString, label);
        QFETCH(QString, caption);
        QCOMPARE(repeat ? BehaviorTexts::repeatLabel(seconds)
                        : BehaviorTexts::autoDismissLabel(seconds),
                 label);
        QCOMPARE(repeat ? BehaviorTexts::repeatCaption(seconds)
                        : BehaviorTexts::autoDismissCaption(seconds),
                 caption);
    }

    void autoRecordCaptionSaysWhenRecordingBegins()
    {
        // The leading blank is part of the expected text, as it separates this sentence from the
        // one before it.
        const QString sentence =
            QStringLiteral(" Starts after your first recording on this computer.");
        QVERIFY(BehaviorTexts::autoRecordCaption(false).endsWith(QStringLiteral("aren't recorded.")
                                                                 + sentence));
        // Since the text has to end at "recorded.", this also proves that the extra sentence is
        // gone when the argument is true. The beginning of the caption is left unchecked in both
        // cases.
        QVERIFY(
            BehaviorTexts::autoRecordCaption(true).endsWith(QStringLiteral("aren't recorded.")));
    }

    void homeIsWrittenAsTilde_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        QTest::newRow("below home") << "/home/ann/.config/x"
                                    << "~/.config/x";
        QTest::newRow("home itself") << "/home/ann"
                                     << "~";
        // "/home/anna/x" starts with the characters of "/home/ann" but lies outside that folder.
        // Replacing a bare string prefix would turn it into "~a/x", so the match has to end at a
        // path separator or at the end of the path.
        QTest::newRow("a sibling that shares the prefix") << "/home/anna/x"
                                                          << "/home/anna/x";
        QTest::newRow("elsewhere") << "/srv/sync"
                                   << "/srv/sync";
    }

    void homeIsWrittenAsTilde()
    {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        QCOMPARE(BehaviorTexts::withTilde(path, QStringLiteral("/home/ann")), shown);
    }

    void shortcutCaptionNamesTheFolder()
    {
        // The folder is passed in full and appears in the caption with the home part shortened to
        // a tilde.
        QCOMPARE(BehaviorTexts::shortcutCaption(
                     QStringLiteral("/home/ann/.config/org.quenrow.Quenrow/shortcuts"),
                     QStringLiteral("/home/ann")),
                 QStringLiteral("Runs the executable of that name in "
                                "~/.config/org.quenrow.Quenrow/shortcuts before each meeting. Use "
                                "it to turn on Do Not Disturb, mute speakers, open your notes, "
                                "etc. Leave empty to disable."));
        QCOMPARE(BehaviorTexts::runOption(10), QStringLiteral("10 min before each meeting"));
    }

    void voiceStatus_data()
    {
        QTest::addColumn<bool>("enrolled");
        QTest::addColumn<qint64>("secondsAgo"); // -1: no date
        QTest::addColumn<QString>("status");
        const QString optional = QStringLiteral(
            "Optional. Record ~12 s of your voice so Quenrow can label you as \"You\" in "
            "transcripts and only reset the nudge timer on real turn-taking.");
        QTest::newRow("not enrolled") << false << qint64(-1) << optional;
        // The enrolled flag decides first: without it, a date changes nothing and the invitation
        // to record is shown.
        QTest::newRow("a date without an enrollment") << false << qint64(7200) << optional;
        QTest::newRow("enrolled, no date")
            << true << qint64(-1) << "Enrolled. Transcripts will label you as \"You\".";
        QTest::newRow("enrolled two hours ago")
            << true << qint64(7200)
            << "Enrolled 2 hr. ago. Transcripts will label you as \"You\" instead of "
               "\"Speaker 1/2\".";
    }

    void voiceStatus()
    {
        QFETCH(bool, enrolled);
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, status);
        const QDateTime now(QDate(2026, 3, 4), QTime(15, 0), Qt::UTC);
        // Turns the table's -1 into an empty optional and any other value into a moment that many
        // seconds before now. Wrapping the second branch in std::optional gives both branches a
        // common type.
        const std::optional<QDateTime> at =
            secondsAgo < 0 ? std::nullopt : std::optional(now.addSecs(-secondsAgo));
        QCOMPARE(BehaviorTexts::voiceStatus(enrolled, at, now,
                                            QLocale(QLocale::English, QLocale::UnitedStates)),
                 status);
    }

    // The age is expressed in the largest unit that fits at least once, and the remainder is
    // dropped.
    void relativeTimeUsesTheLargestWholeUnit_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("seconds") << qint64(30) << "en_US"
                                 << "30 sec. ago";
        // 359 seconds are 5 minutes and 59 seconds; rounding would say 6.
        QTest::newRow("minutes, fraction dropped") << qint64(5 * 60 + 59) << "en_US"
                                                   << "5 min. ago";
        QTest::newRow("hours") << qint64(2 * 3600) << "en_US"
                               << "2 hr. ago";
        QTest::newRow("days") << qint64(3 * 86400) << "en_US"
                              << "3 days ago";
        // 15 days hold two whole weeks and one day over, so weeks take over from days and the odd
        // day disappears.
        QTest::newRow("weeks") << qint64(15 * 86400) << "en_US"
                               << "2 wk. ago";
        QTest::newRow("months") << qint64(70 * 86400) << "en_US"
                                << "2 mo. ago";
        QTest::newRow("years") << qint64(800 * 86400) << "en_US"
                               << "2 yr. ago";
        // A negative age puts the moment after now, and the wording turns from "ago" to "in".
        QTest::newRow("ahead of the clock") << qint64(-2 * 3600) << "en_US"
                                            << "in 2 hr.";
        // The same two hours as above, with the words coming from the locale passed in, not from
        // the one the test runs under.
        QTest::newRow("the user's locale") << qint64(2 * 3600) << "de_DE"
                                           << "vor 2 Std.";
    }

    void relativeTimeUsesTheLargestWholeUnit()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, locale);
        QFETCH(QString, text);
        const QDateTime now(QDate(2026, 3, 4), QTime(15, 0), Qt::UTC);
        QCOMPARE(BehaviorTexts::relativeTime(now.addSecs(-secondsAgo), now, QLocale(locale)), text);
    }
};

// Creates a main() with a QCoreApplication, so the test needs no display. The .moc include after
// it is required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestBehaviorTexts)
#include "tst_BehaviorTexts.moc"
