/*
 * Uses the style page the way a user would and checks that the cards, the shared preferences and
 * the defaults file agree. init() puts the style back to midnight before each test, and
 * shownPane() builds a new pane over the shared preferences and the notification hub. A choice
 * made on a card is stored within the click, whereas a change made directly on the preferences
 * reaches the cards on the next pass of the event loop, so that test calls processEvents() between
 * its two checks. The preview button and the attendees box are covered by the last test.
 */
#include "IsolatedHome.h"
#include "alerts/ui/StyleCard.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "preferences/UserPreferences.h"
#include "settings/ui/StylePane.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// What defaults.json holds for `key`, read afresh from the file.
QVariant stored(const QString &key)
{
    return UserDefaults(UserDefaults::standardFilePath()).value(key);
}

// Returns a list and not a single style, so that no checked card, or two at once, fails the
// comparison.
QList<AlertStyle> checkedStyles(const StylePane &pane)
{
    QList<AlertStyle> checked;
    for (const StyleCard *card : pane.cards()) {
        if (card->isChecked())
            checked << card->style();
    }
    return checked;
}

} // namespace

class TestStylePane : public QObject
{
    Q_OBJECT

private:
    // Before anything reads the shared preferences.
    std::unique_ptr<IsolatedHome> m_home = std::make_unique<IsolatedHome>();
    std::unique_ptr<StylePane> m_pane;

    UserPreferences &preferences() { return UserPreferences::shared(); }

    // Waits until the window is exposed because the tests read positions, grab pixels and send
    // clicks, all of which need a finished layout. On a timeout the caller gets null.
    StylePane *shownPane()
    {
        m_pane = std::make_unique<StylePane>(preferences(), NotificationHub::shared());
        m_pane->resize(520, 700);
        m_pane->show();
        if (!QTest::qWaitForWindowExposed(m_pane.get()))
            return nullptr;
        return m_pane.get();
    }

private Q_SLOTS:
    // The style would otherwise carry over from the test before. showAttendees isn't reset here,
    // so the test that switches it off switches it on again at its end.
    void init() { preferences().setAlertStyle(AlertStyle::midnight); }
    void cleanup() { m_pane.reset(); }

    void cardsOfferTheFourStylesWithTheirCaptions()
    {
        StylePane *pane = shownPane();
        QVERIFY(pane);
        QStringList titles;
        QStringList captions;
        for (const StyleCard *card : pane->cards()) {
            titles << card->text();
            // The caption is taken from the accessible description, so this also fixes what a
            // screen reader is given.
            captions << card->accessibleDescription();
        }
        QCOMPARE(titles, (QStringList {"Midnight", "Daylight", "Glass", "Spotlight"}));
        QCOMPARE(captions,
                 (QStringList {"Full-screen black. Maximum contrast. Default.",
                               "Full-screen cream. Same energy in light tones.",
                               "Frosted vibrancy. Your desktop blurred behind.",
                               "Floating card with a dimmed backdrop. Lighter touch."}));
        // Two columns: Midnight and Daylight side by side, Glass under Midnight.
        const QList<StyleCard *> &cards = pane->cards();
        QCOMPARE(cards[0]->y(), cards[1]->y());
        QVERIFY(cards[1]->x() > cards[0]->x());
        QCOMPARE(cards[2]->x(), cards[0]->x());
        QVERIFY(cards[2]->y() > cards[0]->y());
        // The layout has to give the card the height that its width calls for and not stretch it
        // to fill the row.
        QCOMPARE(cards[0]->height(), cards[0]->heightForWidth(cards[0]->width()));
        QCOMPARE(checkedStyles(*pane), QList<AlertStyle> {AlertStyle::midnight});
    }

    void clickingACardStoresItsStyleAtOnce()
    {
        StylePane *pane = shownPane();
        QVERIFY(pane);
        // Index 2 is Glass, in the order that the captions test fixes.
        StyleCard *glass = pane->cards()[2];
        // Anywhere on the card: the caption's corner as well as the miniature.
        QTest::mouseClick(glass, Qt::LeftButton, {},
                          QPoint(glass->width() - 8, glass->height() - 8));
        // No event pass is requested between the click and this read, so the click handler itself
        // must do the write.
        QCOMPARE(stored(QStringLiteral("alertStyle")).toString(), QStringLiteral("glass"));
        QCOMPARE(preferences().alertStyle(), AlertStyle::glass);
        QCOMPARE(checkedStyles(*pane), QList<AlertStyle> {AlertStyle::glass});

        // The ring of the chosen card is the accent colour at its edge; the others' is not.
        const QColor accent = glass->palette().color(QPalette::Highlight);
        const QImage ring = glass->grab().toImage();
        const qreal ratio = ring.devicePixelRatio();
        // The grab is in device pixels while height() is logical. For a card 200 high at ratio 2
        // the middle row is 100 * 2 = 200; the column is 0 at any ratio.
        const QColor edge = ring.pixelColor(QPoint(0, int(glass->height() / 2 * ratio)));
        // rgb() leaves the alpha value out of the comparison.
        QCOMPARE(edge.rgb(), accent.rgb());
        const QImage plain = pane->cards()[0]->grab().toImage();
        // The height of the image is already in device pixels, so no ratio is applied here.
        QVERIFY(plain.pixelColor(QPoint(0, plain.height() / 2)).rgb() != accent.rgb());

        // Clicking the checked card keeps it checked, and Space picks a focused card.
        QTest::mouseClick(glass, Qt::LeftButton);
        QCOMPARE(checkedStyles(*pane), QList<AlertStyle> {AlertStyle::glass});
        StyleCard *daylight = pane->cards()[1];
        // Space acts on the focused widget, so the card gets the focus first, as it would by
        // tabbing to it.
        daylight->setFocus(Qt::TabFocusReason);
        QTest::keyClick(daylight, Qt::Key_Space);
        QCOMPARE(preferences().alertStyle(), AlertStyle::daylight);
        QCOMPARE(checkedStyles(*pane), QList<AlertStyle> {AlertStyle::daylight});
    }

    void styleStoredElsewhereMovesTheCheckWithinOnePass()
    {
        StylePane *pane = shownPane();
        QVERIFY(pane);
        preferences().setAlertStyle(AlertStyle::spotlight);
        // The pane doesn't follow the preference at once: the old card is still checked until
        // events are processed.
        QCOMPARE(checkedStyles(*pane), QList<AlertStyle> {AlertStyle::midnight});
        // A single pass and no polling, so a refresh that took longer would fail the check below.
        QCoreApplication::processEvents();
        QCOMPARE(checkedStyles(*pane), QList<AlertStyle> {AlertStyle::spotlight});
    }

    void previewButtonAndAttendeesToggle()
    {
        StylePane *pane = shownPane();
        QVERIFY(pane);
        // Attached before the first click, as a spy records just the signals sent after its
        // creation.
        QSignalSpy previews(&NotificationHub::shared(),
                            &NotificationHub::quenrowRequestStylePreview);
        QCOMPARE(pane->previewButton()->text(), QStringLiteral("Preview alert"));
        QVERIFY(pane->previewButton()->width() >= 160);
        pane->previewButton()->click();
        QCOMPARE(previews.count(), 1);
        pane->previewButton()->click();
        // The second click counts as well, so repeated requests aren't merged into one.
        QCOMPARE(previews.count(), 2);

        QCheckBox *attendees = pane->attendeesToggle();
        QCOMPARE(attendees->text(), QStringLiteral("Show attendees on the alert"));
        QCOMPARE(pane->findChild<QLabel *>(QStringLiteral("showAttendeesCaption"))->text(),
                 QStringLiteral("Lists the first 4 attendees, plus a count for the rest."));
        // No test sets this preference beforehand, so the box shows the default of a new home.
        QVERIFY(attendees->isChecked());
        attendees->click();
        QCOMPARE(stored(QStringLiteral("showAttendees")), QVariant(false));
        // The pane's own refresh after the write leaves the box as the user set it.
        QCoreApplication::processEvents();
        QVERIFY(!attendees->isChecked());
        // Besides testing the way back, this leaves the shared preference on, as it was found.
        attendees->click();
        QCOMPARE(stored(QStringLiteral("showAttendees")), QVariant(true));
    }
};

QTEST_MAIN(TestStylePane)
#include "tst_StylePane.moc"
