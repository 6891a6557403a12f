/*
 * Checks the rows that StatusMenuBuilder makes from a StatusMenuInputs value: their order, texts,
 * enabled flags, shortcuts and tool tips. A menu test starts from inputsAtNine, changes the fields
 * it is about, calls build and reads the result either as a flat list of texts or by row id.
 * Because the clock and the locale are passed in as inputs, the expected strings can be exact. The
 * time zone is process-wide state and is set before the first test runs. Other tests call the
 * builder's text helpers directly, or compare a build that reuses a StatusMenuCache with one that
 * has none.
 */
#include "tray/StatusMenuBuilder.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace quenrow;

namespace {

using Row = StatusMenuRow;

// Local time in the zone the test pins, so built after initTestCase.
QDateTime nine()
{
    return QDateTime(QDate(2026, 12, 17), QTime(9, 0));
}

// The title doubles as the identifier, so events that must be told apart need different titles. An
// event lasts 1800 seconds, and an invalid start gives an invalid end too, since adding seconds to
// an invalid QDateTime leaves it invalid.
CalendarEvent calendarEvent(const QString &title, const QDateTime &start,
                            const QString &link = QStringLiteral("https://meet.example.com/abc"))
{
    CalendarEvent made;
    made.eventIdentifier = title;
    made.title = title;
    made.startDate = start;
    made.endDate = start.addSecs(1800);
    // An empty link leaves the url unset, which is how a test asks for an event with no link at
    // all.
    if (!link.isEmpty())
        made.url = QUrl(link);
    return made;
}

// Fields not set here keep their defaults, and the tests rely on them: idle, no events, no next
// event, no warning. The US English locale is what makes times read as "9:30 AM".
StatusMenuInputs inputsAtNine()
{
    StatusMenuInputs inputs;
    inputs.now = nine();
    inputs.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    return inputs;
}

// Flattens the rows so that one comparison covers order, wording and the places of the separators.
// Rows nested in a submenu are not visited; the submenu counts as its own text.
QStringList texts(const QList<Row> &rows)
{
    QStringList all;
    for (const Row &row : rows)
        all.append(row.kind == Row::Kind::separator ? QStringLiteral("---") : row.text);
    return all;
}

// The events section: the rows before the separator above the recording rows.
QStringList eventTexts(const StatusMenu &menu)
{
    // Ids that may stand first in the recording section, depending on the recording state. A state
    // that opens the section with another id has to be added here, or eventTexts cuts at the wrong
    // row.
    const QStringList recordingRows {
        StatusMenuBuilder::armRow,          StatusMenuBuilder::disarmRow,
        QStringLiteral("recording"),        QStringLiteral("transcribing"),
        StatusMenuBuilder::viewFinishedRow, QStringLiteral("failure")};
    const QList<Row> &rows = menu.rows();
    const auto first = std::find_if(rows.cbegin(), rows.cend(),
                                    [&](const Row &row) { return recordingRows.contains(row.id); });
    // The extra 1 drops the separator itself. For the rows Today, A, separator, arm row the match
    // is at index 3, so first(2) keeps Today and A. This needs one of the listed ids in the menu
    // with a separator right above it; with no match the search ends at cend and the result is the
    // whole menu less its last row.
    return texts(rows.first(first - rows.cbegin() - 1));
}

} // namespace

class TestStatusMenuBuilder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before the other slots, so the local times and the day boundaries they build do not
    // depend on the machine's own zone.
    void initTestCase() { qputenv("TZ", "America/New_York"); }

    // The list is capped at ten events. Twelve events give a header, ten rows and a closing count
    // of the 2 left out, which makes 12 rows again; exactly ten events give 11 rows and no closing
    // count.
    void eventsOfTheDay()
    {
        StatusMenuInputs inputs = inputsAtNine();
        for (int i = 0; i < 12; ++i)
            inputs.events.append(
                calendarEvent(QStringLiteral("Standup %1").arg(i), nine().addSecs(1800 + 60 * i)));
        StatusMenu menu = StatusMenuBuilder::build(inputs);
        QStringList rows = eventTexts(menu);
        QCOMPARE(rows.size(), 12);
        QCOMPARE(rows.first(), QStringLiteral("Today"));
        QCOMPARE(rows.at(1), QStringLiteral("9:30 AM  Standup 0  ↗"));
        QCOMPARE(rows.last(), QStringLiteral("… 2 more"));
        // The header and the closing count are plain information, so they are disabled, while an
        // event with a link can be clicked. No warning is set, so the events section starts at row
        // 0 of the menu and these indexes match those of the list above.
        QVERIFY(!menu.rows().first().enabled);
        QVERIFY(menu.rows().at(1).enabled);
        QVERIFY(!menu.rows().at(11).enabled);

        inputs.events.resize(10);
        rows = eventTexts(StatusMenuBuilder::build(inputs));
        QCOMPARE(rows.size(), 11);
        QVERIFY(!rows.last().startsWith(u'…'));

        inputs.events.clear();
        QCOMPARE(eventTexts(StatusMenuBuilder::build(inputs)),
                 QStringList {QStringLiteral("No upcoming events")});
    }

    // D, two days ahead, is missing from both results: the preference adds tomorrow's section and
    // nothing beyond it. With the preference off, the separator goes together with the section it
    // introduces.
    void tomorrowFollowsThePreference()
    {
        StatusMenuInputs inputs = inputsAtNine();
        inputs.events = {
            calendarEvent("A", nine().addSecs(3600)), calendarEvent("B", nine().addSecs(7200)),
            calendarEvent("C", nine().addDays(1)), calendarEvent("D", nine().addDays(2))};
        inputs.showTomorrowInMenu = true;
        QCOMPARE(eventTexts(StatusMenuBuilder::build(inputs)),
                 (QStringList {"Today", "10:00 AM  A  ↗", "11:00 AM  B  ↗", "---", "Tomorrow",
                               "9:00 AM  C  ↗"}));
        inputs.showTomorrowInMenu = false;
        QCOMPARE(eventTexts(StatusMenuBuilder::build(inputs)),
                 (QStringList {"Today", "10:00 AM  A  ↗", "11:00 AM  B  ↗"}));
    }

    // Feeds the test of the same name without the _data suffix, which runs once for each row here.
    // The smb and file rows show that having a link is not enough: its scheme decides.
    void unsafeOrMissingLinksAreNotOpenable_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("openable");
        QTest::newRow("https") << "https://meet.example.com/abc" << true;
        QTest::newRow("smb") << "smb://files/share" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("none") << "" << false;
    }

    void unsafeOrMissingLinksAreNotOpenable()
    {
        QFETCH(QString, link);
        QFETCH(bool, openable);
        StatusMenuInputs inputs = inputsAtNine();
        CalendarEvent untitled = calendarEvent(QString(), nine().addSecs(600), link);
        // The title is an optional, and clearing it differs from giving an empty string. The row
        // then falls back to "Untitled".
        untitled.title.reset();
        inputs.events = {untitled};
        // Row 0 is the "Today" header, so the single event is at index 1. Its start is 600 seconds
        // after nine, hence 9:10 AM.
        const Row row = StatusMenuBuilder::build(inputs).rows().at(1);
        QCOMPARE(row.enabled, openable);
        // A row that cannot be opened changes its kind as well as its enabled flag, and it loses
        // the arrow that marks a link.
        QCOMPARE(row.kind, openable ? Row::Kind::action : Row::Kind::text);
        QCOMPARE(row.text,
                 openable ? QStringLiteral("9:10 AM  Untitled  ↗")
                          : QStringLiteral("9:10 AM  Untitled"));
    }

    // A default QDateTime is invalid and belongs to no day. The event is dropped before the
    // section is judged empty, so the placeholder appears instead of a header with nothing below
    // it.
    void eventWithoutAStartIsNotListed()
    {
        StatusMenuInputs inputs = inputsAtNine();
        inputs.events = {calendarEvent("No start", QDateTime())};
        QCOMPARE(eventTexts(StatusMenuBuilder::build(inputs)),
                 QStringList {QStringLiteral("No upcoming events")});
    }

    // Warnings stand above the events, and a separator closes the block. A calendar warning and a
    // failed start can show together, with the calendar first.
    void warningsComeFirst()
    {
        StatusMenuInputs inputs = inputsAtNine();
        inputs.health = SyncHealth::staleData(13);
        StatusMenu menu = StatusMenuBuilder::build(inputs);
        QCOMPARE(menu.rows().at(0).text,
                 QStringLiteral("⚠︎ Calendar hasn't refreshed in 13h. Click to retry."));
        QCOMPARE(menu.rows().at(0).id, StatusMenuBuilder::staleWarningRow);
        QCOMPARE(menu.rows().at(1).kind, Row::Kind::separator);

        inputs.health = SyncHealth::accessDenied();
        inputs.captureStartFailure = QString(100, u'x');
        menu = StatusMenuBuilder::build(inputs);
        QCOMPARE(menu.rows().at(0).text,
                 QStringLiteral("⚠︎ No calendar set up. Click to add one in Settings."));
        // The message is cut to 64 characters including the ellipsis: 100 letters become 63 and
        // "…". The tool tip keeps the full text, so nothing is lost by the cut.
        QCOMPARE(menu.rows().at(2).text,
                 QStringLiteral("⚠ Recording did not start — ") + QString(63, u'x')
                     + QStringLiteral("… — dismiss"));
        QCOMPARE(menu.rows().at(2).toolTip, QString(100, u'x'));
        QVERIFY(menu.rows().at(2).enabled);
        QCOMPARE(menu.rows().at(3).kind, Row::Kind::separator);
    }

    void recordingRows()
    {
        StatusMenuInputs inputs = inputsAtNine();
        // 3725 seconds are 62 minutes and 5 seconds. The clock row shows 62:05 because minutes run
        // past 59 without turning into hours.
        inputs.recording = RecordingState::recording(nine().addSecs(-3725), QUuid::createUuid());
        // A peak of 0.1 is -20 dB, which fills four of the eight bars.
        inputs.micLevel = 0.1f;
        inputs.systemAudio = SystemAudioCaptureState::starting;
        inputs.microphone = MicrophoneCaptureState::fallback;
        const StatusMenu menu = StatusMenuBuilder::build(inputs);
        const QStringList all = texts(menu.rows());
        const qsizetype first = all.indexOf(QStringLiteral("● Recording · 62:05 · Mic ████▁▁▁▁"));
        // indexOf gives -1 when the text is missing, so this check must precede the uses of first.
        // Zero is refused too, as the events section stands above.
        QVERIFY(first > 0);
        QCOMPARE(all.mid(first, 5),
                 (QStringList {"● Recording · 62:05 · Mic ████▁▁▁▁",
                               "  ◌ Starting system audio capture…",
                               "  ⚠ Selected microphone unavailable — using system input",
                               "Stop recording", "Open transcripts…"}));
        QCOMPARE(menu.find(StatusMenuBuilder::stopRow)->shortcut,
                 std::optional(Qt::CTRL | Qt::Key_S));

        // A second on: the same structure, only the clock's row differs.
        inputs.now = nine().addSecs(1);
        // The inputs are the same apart from now, so this shows that the passing of time alone
        // leaves the structure as it was.
        const StatusMenu next = StatusMenuBuilder::build(inputs);
        QVERIFY(next.hasSameStructure(menu));
        QCOMPARE(texts(next.rows()).at(first),
                 QStringLiteral("● Recording · 62:06 · Mic ████▁▁▁▁"));
    }

    // With no recent meetings the section runs from "Dismiss" straight to "Open transcripts…",
    // with no submenu row in between.
    void finishedRowsWithoutRecentMeetings()
    {
        StatusMenuInputs inputs = inputsAtNine();
        inputs.recording = RecordingState::finished(QUuid::createUuid(), nine());
        const QStringList all = texts(StatusMenuBuilder::build(inputs).rows());
        const qsizetype first = all.indexOf(QStringLiteral("✓ Transcript ready · View"));
        QVERIFY(first > 0);
        QCOMPARE(all.at(first - 1), QStringLiteral("---"));
        QCOMPARE(all.mid(first, 3),
                 (QStringList {"✓ Transcript ready · View", "Dismiss", "Open transcripts…"}));
    }

    // Both kinds offer reveal and dismiss; retrying is offered for the retryable kind and stands
    // before them.
    void failureRows_data()
    {
        QTest::addColumn<RecordingFailureKind>("kind");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("capture incomplete")
            << RecordingFailureKind::captureIncomplete
            << QStringList {"⚠ Recording incomplete — partial audio preserved",
                            "Reveal recording in File Manager", "Dismiss"};
        QTest::newRow("transcription retryable")
            << RecordingFailureKind::transcriptionRetryable
            << QStringList {"⚠ Transcription failed — raw audio preserved", "Retry transcription",
                            "Reveal recording in File Manager", "Dismiss"};
    }

    void failureRows()
    {
        QFETCH(RecordingFailureKind, kind);
        QFETCH(QStringList, rows);
        StatusMenuInputs inputs = inputsAtNine();
        TranscriptionFailureContext context;
        context.kind = kind;
        context.message = QStringLiteral("The disk is full.");
        context.directory = QStringLiteral("/tmp/meeting");
        inputs.recording = RecordingState::transcriptionFailed(context);
        const StatusMenu menu = StatusMenuBuilder::build(inputs);
        const QStringList all = texts(menu.rows());
        const qsizetype first = all.indexOf(rows.first());
        QVERIFY(first > 0);
        QCOMPARE(all.mid(first, rows.size()), rows);
        const Row &head = menu.rows().at(first);
        QVERIFY(!head.enabled);
        QCOMPARE(head.toolTip, context.message);
        // The head row, at index 0 of the expected list, only reports the failure and was checked
        // as disabled, so the loop over the commands starts at 1.
        for (qsizetype i = 1; i < rows.size(); ++i)
            QVERIFY(menu.rows().at(first + i).enabled);
    }

    void idleAndCommandRows()
    {
        StatusMenuInputs inputs = inputsAtNine();
        StatusMenu menu = StatusMenuBuilder::build(inputs);
        QStringList all = texts(menu.rows());
        // mid without a length runs to the end of the menu, so this also proves that nothing
        // follows the quit row.
        QCOMPARE(all.mid(all.indexOf(QStringLiteral("◉ Record next meeting  (none scheduled)"))),
                 (QStringList {"◉ Record next meeting  (none scheduled)", "◉ Start recording now",
                               "Open transcripts…", "---", "Settings…", "Check for Updates…",
                               "About Quenrow", "---", "Quit Quenrow"}));
        QVERIFY(!menu.find(StatusMenuBuilder::armRow)->enabled);
        QCOMPARE(menu.find(StatusMenuBuilder::settingsRow)->shortcut,
                 std::optional(Qt::CTRL | Qt::Key_Comma));
        QCOMPARE(menu.find(StatusMenuBuilder::quitRow)->shortcut,
                 std::optional(Qt::CTRL | Qt::Key_Q));
        QVERIFY(!menu.find(StatusMenuBuilder::triggerAssistantRow));

        // The title in the arm row has a shorter limit than the failure message: 30 letters become
        // 23 and "…", 24 characters in all. The start, 300 seconds after nine, uses the compact
        // form 9:05am.
        inputs.nextEvent = calendarEvent(QString(30, u'a'), nine().addSecs(300));
        inputs.responseAssistantEnabled = true;
        menu = StatusMenuBuilder::build(inputs);
        QCOMPARE(menu.find(StatusMenuBuilder::armRow)->text,
                 QStringLiteral("◉ Record next meeting  (9:05am ") + QString(23, u'a')
                     + QStringLiteral("…)"));
        QCOMPARE(menu.find(StatusMenuBuilder::armRow)->shortcut,
                 std::optional(Qt::CTRL | Qt::Key_R));
        QVERIFY(menu.find(StatusMenuBuilder::triggerAssistantRow));
    }

    // Kept sections must never show what the inputs no longer say.
    void keptSectionsFollowEveryInput()
    {
        // The cache lives through all the steps while the inputs change one after another, so a
        // section kept from an earlier step by mistake differs from the fresh build. A new input
        // that shapes a kept section needs a step of its own here.
        StatusMenuInputs inputs = inputsAtNine();
        inputs.recording = RecordingState::recording(nine().addSecs(-60), QUuid::createUuid());
        inputs.events = {calendarEvent("A", nine().addSecs(3600)),
                         calendarEvent("B", nine().addDays(1))};
        Meeting meeting;
        meeting.id = QUuid::createUuid();
        meeting.title = QStringLiteral("Retro");
        meeting.startedAt = nine().addDays(-1);
        inputs.recentMeetings = {meeting};
        StatusMenuCache cache;
        // The lambda captures by reference and so sees the inputs as the latest step left them.
        // QVERIFY2 returns from the lambda, not from the test, so a failed step is recorded and
        // the following ones still run.
        const auto same = [&](const char *step) {
            const StatusMenu kept = StatusMenuBuilder::build(inputs, &cache);
            QVERIFY2(kept == StatusMenuBuilder::build(inputs), step);
        };
        same("first");
        inputs.now = inputs.now.addSecs(1);
        same("a second on");
        // Writing through the non-const operator[] detaches a list whose data is shared, so a copy
        // held elsewhere keeps the old title. Comparison by content has to notice the change.
        inputs.events[0].title = QStringLiteral("A moved");
        same("an event changed in a list of its own");
        inputs.showTomorrowInMenu = true;
        same("tomorrow shown");
        // The date of now moves to that of event B, so B belongs to today instead of tomorrow
        // although the events themselves are unchanged.
        inputs.now = QDateTime(QDate(2026, 12, 18), QTime(0, 0, 1));
        same("past midnight");
        inputs.locale = QLocale(QLocale::German, QLocale::Germany);
        same("another locale");
        inputs.recentMeetings[0].title = QStringLiteral("Retro, renamed");
        same("a meeting renamed");
        inputs.recentMeetings.clear();
        same("no meetings");
        inputs.events.clear();
        same("no events");
    }

    // The expected counts fit a scale of 40 dB over eight bars, 5 dB a bar: 0.1 is -20 dB, and (40
    // - 20) / 5 = 4. Zero, negative and NaN peaks have no usable logarithm and must give an empty
    // meter; a peak above 1 stays at eight.
    void micLevelBars_data()
    {
        QTest::addColumn<float>("peak");
        QTest::addColumn<int>("filled");
        QTest::newRow("0") << 0.0f << 0;
        QTest::newRow("0.01, -40 dB") << 0.01f << 0;
        QTest::newRow("0.1, -20 dB") << 0.1f << 4;
        QTest::newRow("1") << 1.0f << 8;
        QTest::newRow("1.5") << 1.5f << 8;
        QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << 0;
        QTest::newRow("negative") << -0.5f << 0;
    }

    void micLevelBars()
    {
        QFETCH(float, peak);
        QFETCH(int, filled);
        // Filled and empty bars add up to eight, so the meter keeps its length whatever the level.
        QCOMPARE(StatusMenuBuilder::micLevelBars(peak),
                 QString(filled, QChar(0x2588)) + QString(8 - filled, QChar(0x2581)));
    }

    void truncatedCountsCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("result");
        // Three emoji joined by two zero-width joiners: eight UTF-16 units that the reader sees as
        // one character. Counting QChars would cut it in the middle.
        const QString family = QStringLiteral("👩‍👩‍👧");
        QTest::newRow("40 of 40") << QString(40, u'a') << 40 << QString(40, u'a');
        // The ellipsis counts towards the limit, so a text one character too long loses two: 39
        // letters and "…" make 40.
        QTest::newRow("41 of 40") << QString(41, u'a') << 40 << QString(39, u'a') + u'…';
        QTest::newRow("family is one") << family + QStringLiteral("bc") << 3 << family + "bc";
        // Five characters with a limit of 4: a, b and the family are kept whole, and "…" is the
        // fourth.
        QTest::newRow("family cut whole") << QStringLiteral("ab") + family + QStringLiteral("cd")
                                          << 4 << QStringLiteral("ab") + family + u'…';
    }

    void truncatedCountsCharacters()
    {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, result);
        QCOMPARE(StatusMenuBuilder::truncated(text, max), result);
    }

    void formatsAndHeaders()
    {
        QCOMPARE(StatusMenuBuilder::formatElapsed(nine(), nine().addSecs(75 * 60 + 3)),
                 QStringLiteral("75:03"));
        // A part of a second is dropped, not rounded up, so the clock does not run ahead of the
        // recording.
        QCOMPARE(StatusMenuBuilder::formatElapsed(nine(), nine().addMSecs(999)),
                 QStringLiteral("0:00"));
        // Hour 0 and hour 12 both read as 12, which a plain remainder by 12 would turn into 0.
        QCOMPARE(StatusMenuBuilder::shortTime(QTime(0, 5)), QStringLiteral("12:05am"));
        QCOMPARE(StatusMenuBuilder::shortTime(QTime(12, 0)), QStringLiteral("12:00pm"));
        QCOMPARE(StatusMenuBuilder::shortTime(QTime(21, 5)), QStringLiteral("9:05pm"));
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        // The date is two days after the given today, so the header spells out the weekday and
        // date rather than "Today" or "Tomorrow".
        QCOMPARE(StatusMenuBuilder::dayHeaderTitle(QDate(2026, 12, 19), QDate(2026, 12, 17), us),
                 QStringLiteral("Saturday, Dec 19"));
    }
};

QTEST_GUILESS_MAIN(TestStatusMenuBuilder)
#include "tst_StatusMenuBuilder.moc"
