/*
 * Drives the Rules pane through its own widgets and checks two things: what it shows and what it
 * writes to the defaults file. A click or keystroke is stored at once, while the pane's refresh
 * after the write needs a turn of the event loop, so the tests compare stored values directly and
 * call processEvents() before they look at the refreshed widgets. The home and the shared
 * preferences last for the whole class and init() resets neither, so the order of the tests
 * matters: the one that checks the defaults has to run first.
 */
#include "IsolatedHome.h"
#include "SettingsServices.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/defaults/UserDefaults.h"
#include "settings/ui/RulesPane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// What defaults.json holds for `key`, read afresh from the file.
QVariant stored(const QString &key)
{
    return UserDefaults(UserDefaults::standardFilePath()).value(key);
}

} // namespace

// Qt Test runs the slots in the order they are declared. A test placed ahead of the first one, or
// one that relies on a preference changed earlier, has to take the values left behind into
// account.
class TestRulesPane : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<IsolatedHome> m_home = std::make_unique<IsolatedHome>();
    std::unique_ptr<SettingsServices> m_services;
    std::unique_ptr<RulesPane> m_pane;

    UserPreferences &preferences() { return UserPreferences::shared(); }
    CalendarDatabase &calendars() { return m_services->eventStore.database(); }

    // Builds the pane on the current preferences and addresses, so both are set before the call.
    // Null means the window never appeared, and the caller's QVERIFY ends the test.
    RulesPane *shownPane()
    {
        m_pane = std::make_unique<RulesPane>(preferences(), calendars());
        m_pane->resize(480, 700);
        m_pane->show();
        if (!QTest::qWaitForWindowExposed(m_pane.get()))
            return nullptr;
        return m_pane.get();
    }

private Q_SLOTS:
    // The tests compare English day names, so the locale of the machine must not show through.
    // This runs once, before any pane is built.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

    void init() { m_services = std::make_unique<SettingsServices>(); }

    void cleanup()
    {
        // The pane was given the calendar database inside the services, so it has to go before
        // them.
        m_pane.reset();
        m_services.reset();
    }

    // First, while the preferences hold their defaults.
    void defaultsShowDeclinedOnlyAndNoWorkHours()
    {
        RulesPane *pane = shownPane();
        QVERIFY(pane);
        QVERIFY(pane->skipDeclined()->isChecked());
        QVERIFY(!pane->skipNoAttendees()->isChecked());
        QVERIFY(!pane->skipNoJoinURL()->isChecked());
        QCOMPARE(pane->minimumDuration()->currentText(), QStringLiteral("No minimum"));
        QCOMPARE(pane->blocklist()->text(), QString());
        // The sample words are only a placeholder. The text itself is empty, so none of them
        // blocks a title until the user types it.
        QCOMPARE(pane->blocklist()->placeholderText(), QStringLiteral("OOO, Lunch, Focus, Hold"));
        QVERIFY(!pane->workHours()->isChecked());
        QVERIFY(!pane->workHoursRows()->isVisible());
        QVERIFY(!pane->start()->isVisible());
        // No address of the user's is known yet: the toggle says where to add one.
        QVERIFY(pane->ownAddressesCaption()->isVisible());
        QCOMPARE(pane->ownAddressesCaption()->text(),
                 QStringLiteral("Add your e-mail addresses in Calendars so Quenrow knows which "
                                "attendee is you."));

        QStringList minimums;
        for (int i = 0; i < pane->minimumDuration()->count(); ++i)
            minimums << pane->minimumDuration()->itemText(i);
        QCOMPARE(
            minimums,
            (QStringList {"No minimum", "5 minutes", "10 minutes", "15 minutes", "30 minutes"}));
    }

    void workHoursShowTheirRowsAndStoreMinutes()
    {
        RulesPane *pane = shownPane();
        QVERIFY(pane);
        pane->workHours()->click();
        QCOMPARE(stored(QStringLiteral("workHoursEnabled")), QVariant(true));
        // The value is already stored, but the rows appear only with the refresh that follows.
        QCoreApplication::processEvents();
        QVERIFY(pane->workHoursRows()->isVisible());
        QCOMPARE(pane->start()->time(), QTime(9, 0));
        QCOMPARE(pane->end()->time(), QTime(17, 0));
        // Only whole minutes are stored, so a seconds field would offer something that gets lost.
        QVERIFY(!pane->start()->displayFormat().contains(QStringLiteral("ss")));

        // Times are stored as minutes since midnight: 8:30 is 8 * 60 + 30 = 510, and the two ends
        // of the day are 0 and 23 * 60 + 59 = 1439. Each time differs from the one before it, as
        // the editor signals only a change.
        for (const auto &[time, minutes] : {std::pair(QTime(8, 30), 510), std::pair(QTime(0, 0), 0),
                                            std::pair(QTime(23, 59), 1439)}) {
            pane->start()->setTime(time);
            QCOMPARE(stored(QStringLiteral("workHoursStartMinute")).toLongLong(), qint64(minutes));
        }
        // An end before the start is stored as it is.
        pane->end()->setTime(QTime(6, 0));
        // 6 * 60 = 360, while the start still stands at 1439 from the loop above.
        QCOMPARE(stored(QStringLiteral("workHoursEndMinute")).toLongLong(), qint64(360));

        QStringList labels;
        QStringList checked;
        for (const QPushButton *day : pane->dayButtons()) {
            labels << day->text();
            if (day->isChecked())
                checked << day->text();
        }
        // The week starts on Sunday even though the British locale set above starts it on Monday,
        // so the order of the buttons is fixed.
        QCOMPARE(labels, (QStringList {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}));
        QCOMPARE(checked, (QStringList {"Mon", "Tue", "Wed", "Thu", "Fri"}));
        // A chosen day takes the highlight colour and the others the mid tone. Both are read from
        // the pane's palette, so the check holds under any theme. Index 1 is Monday, index 0
        // Sunday.
        const QPalette base = pane->palette();
        QCOMPARE(pane->dayButtons()[1]->palette().color(QPalette::Button),
                 base.color(QPalette::Highlight));
        QCOMPARE(pane->dayButtons()[0]->palette().color(QPalette::Button),
                 base.color(QPalette::Mid));

        for (QPushButton *day : pane->dayButtons()) {
            if (day->isChecked())
                day->click();
            // Lets the refresh from one click finish before the next button is read. The loop goes
            // on using the same buttons, so a refresh has to update them and not replace them.
            QCoreApplication::processEvents();
        }
        // With no day left an empty list is stored, and the buttons stay off instead of going back
        // to Monday to Friday.
        QCOMPARE(stored(QStringLiteral("workHoursDays")), QVariant(QVariantList()));
        for (const QPushButton *day : pane->dayButtons())
            QVERIFY(!day->isChecked());
        pane->dayButtons()[0]->click();
        // Days are numbered from 1 for Sunday, so the button at index 0 stores 1.
        QCOMPARE(stored(QStringLiteral("workHoursDays")), QVariant(QVariantList {qint64(1)}));

        // Off hides the rows and keeps what they hold.
        pane->workHours()->click();
        QCoreApplication::processEvents();
        QVERIFY(!pane->workHoursRows()->isVisible());
        QCOMPARE(stored(QStringLiteral("workHoursEndMinute")).toLongLong(), qint64(360));
    }

    void blocklistStoresEveryKeystrokeUntrimmed()
    {
        RulesPane *pane = shownPane();
        QVERIFY(pane);
        pane->blocklist()->setFocus();
        QString typed;
        // The leading space and the trailing comma are the point: trimming or splitting while the
        // user types would drop them. Five keystrokes store " ", " O", " OO", " OOO" and " OOO,".
        for (const QChar c : QStringLiteral(" OOO,")) {
            QTest::keyClick(pane->blocklist(), c.toLatin1());
            typed += c;
            QCOMPARE(stored(QStringLiteral("titleBlocklist")).toString(), typed);
            // The refresh after the write leaves the caret where it was.
            QCoreApplication::processEvents();
            // If the refresh set the text again, the caret could jump and the next character would
            // land in the wrong place.
            QCOMPARE(pane->blocklist()->cursorPosition(), typed.size());
        }
    }

    void skipTogglesAndUnlistedMinimum()
    {
        // 7 is not among the offered minimums, so the picker has nothing to select and shows index
        // -1.
        preferences().setMinDurationMinutes(7);
        RulesPane *pane = shownPane();
        QVERIFY(pane);
        QCOMPARE(pane->minimumDuration()->currentIndex(), -1);
        pane->skipNoAttendees()->click();
        pane->skipDeclined()->click();
        QCOMPARE(stored(QStringLiteral("skipNoAttendees")), QVariant(true));
        QCOMPARE(stored(QStringLiteral("skipDeclined")), QVariant(false));
        QCoreApplication::processEvents();
        // The two clicks made the pane refresh. A picker without a selection must not write a
        // value of its own over the 7.
        QCOMPARE(stored(QStringLiteral("minDurationMinutes")).toLongLong(), qint64(7));

        const int thirty = pane->minimumDuration()->findText(QStringLiteral("30 minutes"));
        pane->minimumDuration()->setCurrentIndex(thirty);
        // setCurrentIndex() alone does not count as a user's choice, so activated() is sent by
        // hand.
        Q_EMIT pane->minimumDuration()->activated(thirty);
        QCOMPARE(stored(QStringLiteral("minDurationMinutes")).toLongLong(), qint64(30));
    }

    void knownAddressesHideTheCaption()
    {
        QVERIFY(calendars().setOwnAddresses({QStringLiteral("me@example.org")}).ok());
        RulesPane *pane = shownPane();
        QVERIFY(pane);
        QVERIFY(!pane->ownAddressesCaption()->isVisible());
        // Clears the address again so that it can't carry over to a later test, where the caption
        // is expected.
        QVERIFY(calendars().setOwnAddresses({}).ok());
    }
};

QTEST_MAIN(TestRulesPane)
#include "tst_RulesPane.moc"
