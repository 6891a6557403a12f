/*
 * Checks what an alert shows: countdown, badge, attendee and location lines, sibling rows, sizes,
 * colours, buttons and the quiz prompt. Each test shapes an event, builds an AlertViewModel from
 * it with a style, the attendee setting and a fixed present moment, and reads back plain values,
 * so nothing is drawn. The buttons and the quiz prompt also depend on an AlertActions object,
 * which holds the state that changes when the user acts. Expected colours mostly come from the
 * palette of the style under test.
 */
#include "alerts/AlertViewModel.h"

#include <QTest>

using namespace quenrow;

namespace {

// Serves both as the usual start of the event and as the present moment passed to the view model.
// Tests that need a distance between the two move the start.
const QDateTime nine(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);

// An event with a link, a place and two attendees, so each of those parts is shown unless a test
// removes it. It has no siblings or conflict.
AlertEvent meeting()
{
    AlertEvent event;
    event.title = QStringLiteral("Design review");
    event.startDate = nine;
    event.endDate = nine.addSecs(1800);
    event.location = QStringLiteral("Room 4");
    event.joinURL = QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij"));
    event.attendees = {QStringLiteral("Dana Fox"), QStringLiteral("Lee Park")};
    return event;
}

// Without a link, joinURL stays unset. Assigning QUrl(link) regardless would store an empty
// address, which is not the same as having none.
AlertEvent::Sibling sibling(const QString &title, const QString &link = {})
{
    AlertEvent::Sibling result;
    result.title = title;
    if (!link.isEmpty())
        result.joinURL = QUrl(link);
    return result;
}

// Gives one-letter names from A onwards, so names(3) is A, B, C. Counts above 26 would run past
// the letter Z.
QStringList names(int count)
{
    QStringList result;
    for (int i = 0; i < count; ++i)
        result << QString(QChar(u'A' + i));
    return result;
}

// "meeting", "reminder", or "wrapUp" with 5 minutes left.
AlertEvent::Kind kindNamed(const QString &name)
{
    if (name == u"reminder")
        return AlertEvent::Kind::reminder();
    if (name == u"wrapUp")
        return AlertEvent::Kind::wrapUp(5);
    // Any other text ends up here too, so a misspelt kind in a table is tested as a meeting.
    return AlertEvent::Kind::calendarEvent();
}

using Button = AlertActions::Button;

// Reduces buttons to their actions, so that a test can compare which ones appear and in what order
// without their texts and colours.
QList<Button> actions(const QList<AlertButton> &buttons)
{
    QList<Button> result;
    for (const AlertButton &button : buttons)
        result << button.action;
    return result;
}

} // namespace

class TestAlertViewModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void countdownAndItsLabel_data()
    {
        QTest::addColumn<qint64>("millisecondsToStart");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("countdown");
        QTest::addColumn<QString>("label");

        const QString meeting = QStringLiteral("meeting");
        const QString reminder = QStringLiteral("reminder");
        const QString wrapUp = QStringLiteral("wrapUp");
        // 61 s is one minute with 1 s left over, padded to two digits. The spoken label is a fixed
        // pattern and keeps the plural for one.
        QTest::newRow("61 s") << 61'000LL << meeting << "1:01"
                              << "1 minutes 1 seconds until T";
        // 61.9 s counts as 61 s: fractions are dropped and not rounded.
        QTest::newRow("61.9 s truncates") << 61'900LL << meeting << "1:01"
                                          << "1 minutes 1 seconds until T";
        // A full minute is still written in seconds. The minutes form begins at 61 s.
        QTest::newRow("60 s") << 60'000LL << meeting << "60s"
                              << "60 seconds until T";
        QTest::newRow("125 s") << 125'000LL << meeting << "2:05"
                               << "2 minutes 5 seconds until T";
        // Minutes do not roll over into hours: 7200 s / 60 = 120.
        QTest::newRow("two hours") << 7'200'000LL << meeting << "120:00"
                                   << "120 minutes 0 seconds until T";
        QTest::newRow("9 s") << 9'000LL << meeting << "9s"
                             << "9 seconds until T";
        QTest::newRow("at the start") << 0LL << meeting << "0s"
                                      << "0 seconds until T";
        // -500 ms truncates towards zero and gives 0 s. Rounding down would give -1 and show "Now"
        // half a second after the start.
        QTest::newRow("half a second after") << -500LL << meeting << "0s"
                                             << "0 seconds until T";
        QTest::newRow("one second after") << -1000LL << meeting << "Now"
                                          << "T starting now";
        // Only the visible word depends on the kind. The label reads "starting now" for reminders
        // and wrap-ups as well.
        QTest::newRow("reminder past due") << -1000LL << reminder << "Due"
                                           << "T starting now";
        QTest::newRow("wrap-up past the end") << -60'000LL << wrapUp << "Now"
                                              << "T starting now";
        QTest::newRow("reminder before due") << 90'000LL << reminder << "1:30"
                                             << "1 minutes 30 seconds until T";
    }

    void countdownAndItsLabel()
    {
        QFETCH(qint64, millisecondsToStart);
        QFETCH(QString, kind);
        QFETCH(QString, countdown);
        QFETCH(QString, label);

        AlertEvent event = meeting();
        event.title = QStringLiteral("T");
        event.kind = kindNamed(kind);
        // The start moves and the present stays at nine, so a negative value puts the start in the
        // past.
        event.startDate = nine.addMSecs(millisecondsToStart);
        const AlertText text = AlertViewModel(event, AlertStyle::midnight, true, nine).countdown();
        QCOMPARE(text.text, countdown);
        QCOMPARE(text.accessibleName, label);
    }

    void badgeFollowsKindAndConflict_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<std::optional<QString>>("conflict");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("label");

        const std::optional<QString> none;
        QTest::newRow("meeting") << QStringLiteral("meeting") << none << "calendar"
                                 << "UPCOMING MEETING";
        QTest::newRow("reminder") << QStringLiteral("reminder") << none << "checkmark.circle"
                                  << "REMINDER DUE";
        QTest::newRow("wrap-up") << QStringLiteral("wrapUp") << none << "hourglass"
                                 << "5 MIN LEFT";
        // A conflict title without text counts as no conflict. Testing only whether the optional
        // is set would give a badge that names nobody.
        QTest::newRow("empty conflict keeps the kind")
            << QStringLiteral("meeting") << std::optional(QString()) << "calendar"
            << "UPCOMING MEETING";
        // A conflict replaces the label but not the icon, so the hourglass still tells that this
        // is a wrap-up.
        QTest::newRow("conflict wins, icon stays")
            << QStringLiteral("wrapUp") << std::optional(QStringLiteral("Standup")) << "hourglass"
            << "CONFLICTS WITH STANDUP";
        // 26 letters and two digits make 28, the longest title shown whole.
        QTest::newRow("28 characters stay whole")
            << QStringLiteral("meeting")
            << std::optional(QStringLiteral("abcdefghijklmnopqrstuvwxyz12")) << "calendar"
            << "CONFLICTS WITH ABCDEFGHIJKLMNOPQRSTUVWXYZ12";
        // At 29 characters the first 27 are kept: the alphabet and the "1". With the ellipsis the
        // result is again 28 long.
        QTest::newRow("29 characters are cut to 27 and the ellipsis")
            << QStringLiteral("meeting")
            << std::optional(QStringLiteral("abcdefghijklmnopqrstuvwxyz123")) << "calendar"
            << QStringLiteral("CONFLICTS WITH ABCDEFGHIJKLMNOPQRSTUVWXYZ1\u2026");
        QTest::newRow("upper-casing is not the locale's")
            << QStringLiteral("meeting") << std::optional(QStringLiteral("Straße i")) << "calendar"
            << "CONFLICTS WITH STRASSE I";
    }

    void badgeFollowsKindAndConflict()
    {
        QFETCH(QString, kind);
        QFETCH(std::optional<QString>, conflict);
        QFETCH(QString, icon);
        QFETCH(QString, label);

        AlertEvent event = meeting();
        event.kind = kindNamed(kind);
        event.conflictTitle = conflict;
        const AlertBadge badge = AlertViewModel(event, AlertStyle::daylight, true, nine).badge();
        QCOMPARE(badge.icon.name, icon);
        QCOMPARE(badge.label.text, label);
        // Icon and label are both compared with this one colour, so they cannot drift apart.
        const RgbaColor accent = AlertPalette::forStyle(AlertStyle::daylight).accent;
        QCOMPARE(badge.icon.colour, accent);
        QCOMPARE(badge.label.colour, accent);
        // The extra parentheses keep the commas inside the braces from being read as separators
        // between macro arguments.
        QCOMPARE(badge.label.font, (AlertFont {13, AlertFontWeight::semibold, 2.4}));
        QCOMPARE(badge.icon.font.size, 14.0);
    }

    // Length is counted in characters as the reader sees them, not in UTF-16 units. Cutting by
    // units could strip an accent or split an emoji.
    void conflictTitleCountsWhatTheUserSees_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");

        // Family emoji: one character made of seven code points.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        const QString e = QStringLiteral("e\u0301"); // e and a combining acute accent
        // The accented letter counts once, so 1 + 27 = 28 fits. Counted in UTF-16 units it would
        // be 29 and be cut.
        QTest::newRow("28 with a combined letter")
            << QString(e + QString(27, u'x')) << QString(e + QString(27, u'x'));
        // 26 + 1 + 2 = 29 visible characters. The family is the 27th, so it is kept whole and only
        // "yz" goes.
        QTest::newRow("29 cut after the 27th")
            << QString(QString(26, u'x') + family + QStringLiteral("yz"))
            << QString(QString(26, u'x') + family + QChar(0x2026));
        // 27 + 2 = 29 visible characters. The cut falls right before the first family, so both
        // disappear completely.
        QTest::newRow("emoji never split") << QString(QString(27, u'x') + family + family)
                                           << QString(QString(27, u'x') + QChar(0x2026));
    }

    void conflictTitleCountsWhatTheUserSees()
    {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        QCOMPARE(AlertViewModel::shortenedConflictTitle(title), shown);
    }

    void attendeeLine_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("showAttendees");
        QTest::addColumn<std::optional<QString>>("line");

        QTest::newRow("one") << 1 << true << std::optional(QStringLiteral("A"));
        // Four names is the limit of the line. Beyond it the rest is counted: five attendees give
        // 5 - 4 = 1 more.
        QTest::newRow("four, no suffix")
            << 4 << true << std::optional(QStringLiteral("A, B, C, D"));
        QTest::newRow("five") << 5 << true
                              << std::optional(QStringLiteral("A, B, C, D \u00B7 +1 more"));
        QTest::newRow("six") << 6 << true
                             << std::optional(QStringLiteral("A, B, C, D \u00B7 +2 more"));
        // A hidden line and an empty list both give no value, so the view has no blank line to lay
        // out.
        QTest::newRow("setting off") << 3 << false << std::optional<QString>();
        QTest::newRow("no attendees") << 0 << true << std::optional<QString>();
    }

    void attendeeLine()
    {
        QFETCH(int, count);
        QFETCH(bool, showAttendees);
        QFETCH(std::optional<QString>, line);

        AlertEvent event = meeting();
        event.attendees = names(count);
        const auto attendees =
            AlertViewModel(event, AlertStyle::midnight, showAttendees, nine).attendees();
        // Compared before the text is read: if one side has a line and the other has none, the
        // test ends here and does not dereference an empty optional.
        QCOMPARE(attendees.has_value(), line.has_value());
        if (line) {
            QCOMPARE(attendees->text, *line);
            QCOMPARE(attendees->maxLines, 2);
        }
    }

    void locationLineOnlyWithText()
    {
        AlertEvent event = meeting();
        event.location = QStringLiteral("  Room 4 ");
        auto location = AlertViewModel(event, AlertStyle::midnight, true, nine).location();
        QVERIFY(location);
        QCOMPARE(location->text, QStringLiteral("  Room 4 ")); // as stored, not trimmed
        // A location that is set but empty hides the line just like one that is missing.
        event.location = QString();
        QVERIFY(!AlertViewModel(event, AlertStyle::midnight, true, nine).location());
        event.location.reset();
        QVERIFY(!AlertViewModel(event, AlertStyle::midnight, true, nine).location());
    }

    void timeLineIsTheStartInTheUsersLocaleAndZone()
    {
        // On this date 09:00 UTC is 04:00 in New York, five hours behind, and 10:00 in Berlin, one
        // hour ahead. Passing locale and zone explicitly keeps the result independent of the
        // machine's settings.
        const QTimeZone berlin("Europe/Berlin");
        QString shown = AlertViewModel::timeString(
            nine, QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone("America/New_York"));
        shown.replace(QChar(0x202F), u' '); // newer locale data uses a narrow space
        QCOMPARE(shown, QStringLiteral("4:00 AM"));
        QCOMPARE(
            AlertViewModel::timeString(nine, QLocale(QLocale::German, QLocale::Germany), berlin),
            QStringLiteral("10:00"));
        // The C locale gives the 24-hour form with no seconds, the same text as the German one.
        QCOMPARE(AlertViewModel::timeString(nine, QLocale::c(), berlin), QStringLiteral("10:00"));
    }

    void siblingRows_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("overflow");

        // At most four siblings get a row, the same limit as for attendee names. An empty overflow
        // text in this table stands for no overflow line at all.
        QTest::newRow("one") << 1 << 1 << QString();
        QTest::newRow("four, no overflow") << 4 << 4 << QString();
        QTest::newRow("five") << 5 << 4 << QStringLiteral("+1 more");
        QTest::newRow("seven") << 7 << 4 << QStringLiteral("+3 more");
    }

    void siblingRows()
    {
        QFETCH(int, count);
        QFETCH(int, rows);
        QFETCH(QString, overflow);

        AlertEvent event = meeting();
        // The titles carry their index, so the checks on the first and last row prove that the
        // earliest siblings are kept in order. With seven siblings the last row is "Event 3".
        for (int i = 0; i < count; ++i)
            event.siblings << sibling(QStringLiteral("Event %1").arg(i));
        const auto siblings = AlertViewModel(event, AlertStyle::glass, true, nine).siblings();
        QVERIFY(siblings);
        QCOMPARE(siblings->header.text, QStringLiteral("ALSO STARTING NOW"));
        QCOMPARE(siblings->rows.size(), rows);
        QCOMPARE(siblings->rows.first().title.text, QStringLiteral("Event 0"));
        QCOMPARE(siblings->rows.last().title.text, QStringLiteral("Event %1").arg(rows - 1));
        // Checks the presence first, since the text may only be read when there is an overflow
        // line.
        QCOMPARE(siblings->overflow.has_value(), !overflow.isEmpty());
        if (siblings->overflow)
            QCOMPARE(siblings->overflow->text, overflow);
    }

    void siblingJoinOnlyForLinksThatMayOpen()
    {
        AlertEvent event = meeting();
        // Without siblings there is no block at all, so its header cannot appear above an empty
        // list.
        QVERIFY(!AlertViewModel(event, AlertStyle::midnight, true, nine).siblings());
        // One sibling of each sort: no link, a web link, and a link with a scheme that is not
        // offered for opening. The last keeps its row and loses only the button.
        event.siblings = {sibling(QStringLiteral("No link")),
                          sibling(QStringLiteral("Zoom"), QStringLiteral("https://zoom.us/j/1")),
                          sibling(QStringLiteral("Script"), QStringLiteral("javascript:alert(1)"))};
        const auto siblings = AlertViewModel(event, AlertStyle::midnight, true, nine).siblings();
        QVERIFY(!siblings->rows[0].joinURL);
        QCOMPARE(siblings->rows[1].joinURL,
                 std::optional(QUrl(QStringLiteral("https://zoom.us/j/1"))));
        QVERIFY(!siblings->rows[2].joinURL);
        QCOMPARE(siblings->join.label.text, QStringLiteral("Join"));
        QCOMPARE(siblings->join.fill, AlertPalette::forStyle(AlertStyle::midnight).accent);
        // The label takes the surface colour because it is drawn on the accent fill, where the
        // foreground colour is not meant to be used.
        QCOMPARE(siblings->join.label.colour, AlertPalette::forStyle(AlertStyle::midnight).surface);
    }

    void sizesOfBothLayouts_data()
    {
        QTest::addColumn<AlertStyle>("style");
        QTest::addColumn<QList<double>>("sizes");

        // countdown, title, time, location, attendees, siblings, stack and details spacing
        const QList<double> fullScreen {110, 60, 28, 22, 18, 22, 36, 16};
        QTest::newRow("midnight") << AlertStyle::midnight << fullScreen;
        QTest::newRow("daylight") << AlertStyle::daylight << fullScreen;
        QTest::newRow("glass") << AlertStyle::glass << fullScreen;
        // The card uses a smaller value than the full-screen styles in each of the eight places.
        QTest::newRow("spotlight")
            << AlertStyle::spotlight << QList<double> {84, 38, 19, 16, 14, 15, 28, 12};
    }

    void sizesOfBothLayouts()
    {
        QFETCH(AlertStyle, style);
        QFETCH(QList<double>, sizes);

        AlertEvent event = meeting();
        // Needed for the sibling sizes below: without a sibling, siblings() returns no value.
        event.siblings = {sibling(QStringLiteral("Other"))};
        const AlertViewModel model(event, style, true, nine);
        // The sibling title size, from which the other sizes in that block are scaled. At 22 the
        // header is 0.78 * 22 = 17.16 and the Join icon 0.75 * 22 = 16.5; on the card, at 15, they
        // are 11.7 and 11.25.
        const double s = sizes[5];
        // Has to list the values in the same order as the rows of the table.
        const QList<double> actual {
            model.countdown().font.size,  model.title().font.size,
            model.metaTime().font.size,   model.location()->font.size,
            model.attendees()->font.size, model.siblings()->rows.first().title.font.size,
            model.metrics().stackSpacing, model.metrics().detailsSpacing};
        QCOMPARE(actual, sizes);
        QCOMPARE(model.siblings()->header.font.size, 0.78 * s);
        QCOMPARE(model.siblings()->rows.first().icon.font.size, 0.9 * s);
        QCOMPARE(model.siblings()->join.label.font.size, 0.8 * s);
        QCOMPARE(model.siblings()->join.icon.font.size, 0.75 * s);
        QCOMPARE(model.title().maxLines, 3);
        QCOMPARE(model.title().font.weight, AlertFontWeight::semibold);
        QCOMPARE(model.countdown().font.weight, AlertFontWeight::bold);
        // Digits of equal width keep the large countdown from shifting sideways at each tick.
        QVERIFY(model.countdown().font.monospacedDigits);
    }

    void textColoursComeFromThePalette()
    {
        AlertEvent event = meeting();
        // Five siblings are one more than the rows allow. With fewer there would be no overflow
        // line, and reading its colour below would dereference an empty optional.
        event.siblings = {sibling(QStringLiteral("Other")), sibling(QStringLiteral("x")),
                          sibling(QStringLiteral("y")), sibling(QStringLiteral("z")),
                          sibling(QStringLiteral("w"))};
        for (const AlertStyle style : allAlertStyles) {
            const AlertPalette palette = AlertPalette::forStyle(style);
            const AlertViewModel model(event, style, true, nine);
            QCOMPARE(model.countdown().colour, palette.foreground);
            QCOMPARE(model.title().colour, palette.foreground);
            QCOMPARE(model.metaTime().colour, palette.foregroundSoft);
            QCOMPARE(model.location()->colour, palette.foregroundFaint);
            QCOMPARE(model.attendees()->colour, palette.foregroundFaint);
            QCOMPARE(model.siblings()->header.colour, palette.foregroundSoft);
            QCOMPARE(model.siblings()->rows.first().title.colour, palette.foreground);
            QCOMPARE(model.siblings()->overflow->colour, palette.foregroundFaint);
        }
    }

    void backgroundOfEachStyle()
    {
        // Builds a new model for each style; the event is the same, so only the style can change
        // the layers.
        const auto layers = [](AlertStyle style) {
            return AlertViewModel(meeting(), style, true, nine).backgroundLayers();
        };
        QCOMPARE(layers(AlertStyle::midnight), QList {RgbaColor::black(0.92)});
        QCOMPARE(layers(AlertStyle::daylight), QList {RgbaColor::rgb(0.98, 0.96, 0.93)});
        // Glass has a second layer whose opacity is derived from the first: 0.4 * 0.35 = 0.14. The
        // other styles have one layer each. The outer parentheses shield the comma between the two
        // colours from the macro.
        QCOMPARE(layers(AlertStyle::glass),
                 (QList {RgbaColor::black(0.4), RgbaColor::black(0.4 * 0.35)}));
        QCOMPARE(layers(AlertStyle::spotlight), QList {RgbaColor::black(0.55)});
        const AlertCardLook card =
            AlertViewModel(meeting(), AlertStyle::spotlight, true, nine).card();
        // The glow is the accent colour of the card style at a quarter of its opacity.
        QCOMPARE(card.glow, (RgbaColor {1.0, 0.5, 0.3, 0.25}));
    }

    // The card is 720 wide at most and leaves 80 of the window free in total. 800 - 80 = 720 just
    // fits, and 700 - 80 = 620 shrinks the card. 60 - 80 would be negative and is held at 0.
    void cardWidth_data()
    {
        QTest::addColumn<double>("window");
        QTest::addColumn<double>("card");

        QTest::newRow("wide screen") << 1440.0 << 720.0;
        QTest::newRow("exactly room") << 800.0 << 720.0;
        QTest::newRow("700 wide") << 700.0 << 620.0;
        QTest::newRow("narrower than the margins") << 60.0 << 0.0;
    }

    void cardWidth()
    {
        QFETCH(double, window);
        QFETCH(double, card);
        QCOMPARE(AlertMetrics::forStyle(AlertStyle::spotlight).cardWidth(window), card);
    }

    void buttonRow_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QList<Button>>("shown");

        using A = Button;
        // Snooze and dismiss appear with any link or none, and dismiss comes last.
        QTest::newRow("no link") << QString() << QList {A::snooze, A::dismiss};
        QTest::newRow("web link") << QStringLiteral("https://zoom.us/j/1")
                                  << QList {A::join, A::copyLink, A::snooze, A::dismiss};
        // A link that is not offered for opening can still be copied, so only the join button is
        // missing.
        QTest::newRow("link that may not open")
            << QStringLiteral("file:///etc/passwd") << QList {A::copyLink, A::snooze, A::dismiss};
    }

    void buttonRow()
    {
        QFETCH(QString, link);
        QFETCH(QList<Button>, shown);

        AlertEvent event = meeting();
        // An empty text in the table means no link. It has to become an unset optional, since a
        // set one holding an empty QUrl would be a different case.
        event.joinURL = link.isEmpty() ? std::nullopt : std::optional(QUrl(link));
        // No hooks are given, so nothing asks for a quiz and the ordinary row is shown.
        const AlertActions row(event, {});
        const QList<AlertButton> buttons =
            AlertViewModel(event, AlertStyle::daylight, true, nine).buttons(row);
        QCOMPARE(actions(buttons), shown);
        // Refers into the list above, which has to outlive it. The list is never empty here, as
        // dismiss is part of each expected row.
        const AlertButton &dismiss = buttons.last();
        QCOMPARE(dismiss.title.text, QStringLiteral("Dismiss"));
        QCOMPARE(dismiss.title.accessibleName, QStringLiteral("Dismiss alert"));
        QCOMPARE(dismiss.title.colour, RgbaColor::white()); // white in the light style too
        QCOMPARE(dismiss.tint, AlertPalette::forStyle(AlertStyle::daylight).danger);
    }

    void quizPromptReplacesTheRow_data()
    {
        QTest::addColumn<AlertStyle>("style");
        QTest::addColumn<double>("questionSize");
        QTest::newRow("full screen") << AlertStyle::midnight << 32.0;
        QTest::newRow("card") << AlertStyle::spotlight << 24.0;
    }

    void quizPromptReplacesTheRow()
    {
        QFETCH(AlertStyle, style);
        QFETCH(double, questionSize);

        const AlertEvent event = meeting();
        AlertActions::Hooks hooks;
        // With this hook returning true, snooze() opens a quiz first instead of acting at once.
        hooks.requireQuiz = [] { return true; };
        // Within this slot the name hides the helper function actions() defined above.
        AlertActions actions(event, std::move(hooks));
        const AlertViewModel model(event, style, true, nine);
        const AlertPalette palette = AlertPalette::forStyle(style);
        // Requiring a quiz is not enough to show one. The prompt appears only after an action has
        // been requested.
        QVERIFY(!model.quizPrompt(actions));

        // The model was built before this call and is not rebuilt. The quiz state lives in the
        // actions object, which is why it is passed in on each query.
        actions.snooze();
        const auto asking = model.quizPrompt(actions);
        QVERIFY(asking);
        // The row is empty while the quiz is open, so the alert cannot be snoozed or dismissed
        // past the question.
        QVERIFY(model.buttons(actions).isEmpty());
        // The header names the action that is waiting for the answer, here a snooze of five
        // minutes.
        QCOMPARE(asking->header.text, QStringLiteral("Quick check, then I'll snooze for 5m"));
        QCOMPARE(asking->header.colour, palette.accent);
        QCOMPARE(asking->question.font.size, questionSize);
        // Compared with the quiz itself, so the test does not depend on which question was drawn
        // up.
        QCOMPARE(asking->question.text, actions.quiz()->question);
        QCOMPARE(asking->field.border, RgbaColor::white(0.1));
        QCOMPARE(asking->back.text, QStringLiteral("Back to alert"));

        actions.submitQuiz(); // empty: wrong
        // The prompt has to be fetched again, as the earlier one describes the state before the
        // answer. After a wrong answer the quiz stays open, the field border turns to the danger
        // colour and the back button offers another question.
        const auto again = model.quizPrompt(actions);
        QCOMPARE(again->field.border, palette.danger);
        QCOMPARE(again->back.text, QStringLiteral("Try a different one →"));
    }
};

// Fonts, colours and icons are plain values here, so a core application without a display is
// enough.
QTEST_GUILESS_MAIN(TestAlertViewModel)
#include "tst_AlertViewModel.moc"
