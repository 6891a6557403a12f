// The Timing pane offscreen over the shared preferences and their defaults file.

#include "IsolatedHome.h"
#include "platform/defaults/UserDefaults.h"
#include "preferences/UserPreferences.h"
#include "settings/ui/TimingPane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// Opens the defaults file anew on each call, so the checks see what was written out and not what
// the shared preferences hold in memory.
QVariant stored(const QString &key)
{
    return UserDefaults(UserDefaults::standardFilePath()).value(key);
}

// A missing key gives an invalid variant, whose toList() is empty, so the result is then empty
// too. The file's order is kept, so comparisons with it also check the sorting.
QList<qint64> storedLeadTimes()
{
    QList<qint64> values;
    for (const QVariant &value : stored(QStringLiteral("leadTimesSeconds")).toList())
        values << value.toLongLong();
    return values;
}

QStringList items(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// Acts as a user picking an entry. The index is set first and activated() is sent by hand
// afterwards, since setCurrentIndex() doesn't emit it. A text that isn't listed fails here, with
// that text as the message.
void choose(QComboBox *box, const QString &text)
{
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
    Q_EMIT box->activated(index);
}

} // namespace

// The tests share one home and one preferences object, and no init() resets them. A test that
// depends on a preference therefore sets it before calling shownPane().
class TestTimingPane : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<IsolatedHome> m_home = std::make_unique<IsolatedHome>();
    std::unique_ptr<TimingPane> m_pane;

    UserPreferences &preferences() { return UserPreferences::shared(); }

    // The pane belongs to m_pane and lives until cleanup() or the next call. Null means that the
    // window wasn't exposed in time.
    TimingPane *shownPane()
    {
        m_pane = std::make_unique<TimingPane>(preferences());
        m_pane->resize(560, 700);
        m_pane->show();
        if (!QTest::qWaitForWindowExposed(m_pane.get()))
            return nullptr;
        return m_pane.get();
    }

    // How many lead-time rows show, and whose remove buttons.
    static int shownRows(const TimingPane *pane)
    {
        // Rows are counted by visibility, because leadRows() also holds rows that are hidden at
        // the moment.
        int shown = 0;
        for (const TimingPane::LeadRow &row : pane->leadRows())
            shown += row.widget->isVisibleTo(const_cast<TimingPane *>(pane)) ? 1 : 0;
        return shown;
    }

private Q_SLOTS:
    void cleanup() { m_pane.reset(); }

    void addingAndRemovingFollowTheNormalisedList()
    {
        preferences().setLeadTimesSeconds({60});
        TimingPane *pane = shownPane();
        QVERIFY(pane);
        // This reference is used until the end of the test, across several refreshes, so the pane
        // has to relabel and hide its rows and not rebuild them.
        const TimingPane::LeadRow &first = pane->leadRows()[0];
        QCOMPARE(items(first.picker),
                 (QStringList {"30 seconds before", "1 minute before", "2 minutes before",
                               "5 minutes before", "10 minutes before", "15 minutes before",
                               "30 minutes before", "1 hour before"}));
        QCOMPARE(shownRows(pane), 1);
        QVERIFY(pane->addButton()->isVisible());
        // The only row offers no remove button, as the list must keep at least one value.
        QVERIFY(!first.remove->isVisible());

        // The suggestion is larger, so it becomes the "Alert me" row.
        pane->addButton()->click();
        // The stored list runs from largest to smallest, so the added 300 goes in front of the 60.
        QCOMPARE(storedLeadTimes(), (QList<qint64> {300, 60}));
        // The file changes within the click, but the rows follow on a later event pass and are
        // polled for.
        QTRY_COMPARE(shownRows(pane), 2);
        QCOMPARE(first.label->text(), QStringLiteral("Alert me"));
        QCOMPARE(first.picker->currentText(), QStringLiteral("5 minutes before"));
        QCOMPARE(pane->leadRows()[1].label->text(), QStringLiteral("Then again"));
        QCOMPARE(pane->leadRows()[1].picker->currentText(), QStringLiteral("1 minute before"));
        QVERIFY(first.remove->isVisible());
        QCOMPARE(first.remove->toolTip(), QStringLiteral("Remove this lead time"));

        pane->addButton()->click();
        // With 300 taken, the next suggestion is 1800, which again goes to the front. Three values
        // are the limit, so the add button then disappears.
        QCOMPARE(storedLeadTimes(), (QList<qint64> {1800, 300, 60}));
        QTRY_VERIFY(!pane->addButton()->isVisible());
        QCOMPARE(shownRows(pane), 3);
        // A click the refresh has not yet caught up with adds no fourth.
        pane->addButton()->click();
        // click() also works on a hidden button while it's enabled, so hiding alone can't keep the
        // limit; the handler has to refuse as well.
        QCOMPARE(storedLeadTimes(), (QList<qint64> {1800, 300, 60}));

        // A value another row holds merges the two.
        choose(pane->leadRows()[2].picker, QStringLiteral("5 minutes before"));
        // Row 2 held 60. Changing it to 300 would give 1800, 300, 300, and the duplicate is
        // dropped.
        QCOMPARE(storedLeadTimes(), (QList<qint64> {1800, 300}));
        QTRY_COMPARE(shownRows(pane), 2);

        // Removing the "Alert me" row moves the next up and mirrors it.
        first.remove->click();
        QCOMPARE(storedLeadTimes(), (QList<qint64> {300}));
        // A separate key holds a single lead time, the first of the list, and has to follow when
        // that one is removed.
        QCOMPARE(stored(QStringLiteral("leadTimeSeconds")).toLongLong(), 300);
        QTRY_COMPARE(shownRows(pane), 1);
        QCOMPARE(first.picker->currentText(), QStringLiteral("5 minutes before"));
        QVERIFY(!first.remove->isVisible());
        QVERIFY(pane->addButton()->isVisible());
    }

    void rowsForIndicesTheListLostDoNothing()
    {
        preferences().setLeadTimesSeconds({1800, 300});
        TimingPane *pane = shownPane();
        QVERIFY(pane);
        // Another writer leaves one value while the second row still stands.
        preferences().setLeadTimesSeconds({600});
        // No events have been processed since the write, so row 1 still stands for the 300 that
        // the list no longer has.
        const TimingPane::LeadRow &stale = pane->leadRows()[1];
        // Index 0 is "30 seconds before"; if the handler acted on the lost row, a 30 would turn up
        // in the file.
        stale.picker->setCurrentIndex(0);
        Q_EMIT stale.picker->activated(0);
        stale.remove->click();
        QCOMPARE(storedLeadTimes(), (QList<qint64> {600}));
        // Even the first row's remove, before the refresh hides it, keeps the last value.
        pane->leadRows()[0].remove->click();
        // Index 0 is still valid here, but removing it would leave the list empty, so the request
        // is ignored.
        QCOMPARE(storedLeadTimes(), (QList<qint64> {600}));
        QTRY_COMPARE(shownRows(pane), 1);
    }

    void valuesSetElsewhereShowNoSelection()
    {
        // None of 45 seconds, 7 minutes and 3 minutes is offered by its picker.
        preferences().setLeadTimesSeconds({45});
        preferences().setTravelTimePaddingMinutes(7);
        preferences().setWrapUpMinutes(3);
        TimingPane *pane = shownPane();
        QVERIFY(pane);
        QCOMPARE(pane->leadRows()[0].picker->currentIndex(), -1);
        QCOMPARE(pane->travelPicker()->currentIndex(), -1);
        QCOMPARE(pane->wrapUpPicker()->currentIndex(), -1);
        // Showing the page leaves the odd values alone and doesn't round them to the nearest
        // choice.
        QCOMPARE(storedLeadTimes(), (QList<qint64> {45}));
        QCOMPARE(stored(QStringLiteral("travelTimePaddingMinutes")).toLongLong(), 7);

        // Picking from the blank row replaces the 45 and doesn't add a second value.
        choose(pane->leadRows()[0].picker, QStringLiteral("2 minutes before"));
        QCOMPARE(storedLeadTimes(), (QList<qint64> {120}));
    }

    void travelPaddingAndWrapUp()
    {
        preferences().setTravelTimePaddingMinutes(0);
        preferences().setWrapUpEnabled(true);
        preferences().setWrapUpMinutes(5);
        TimingPane *pane = shownPane();
        QVERIFY(pane);
        QCOMPARE(items(pane->travelPicker()),
                 (QStringList {"None", "+5 minutes", "+10 minutes", "+15 minutes", "+30 minutes"}));
        QCOMPARE(pane->travelPicker()->currentText(), QStringLiteral("None"));
        choose(pane->travelPicker(), QStringLiteral("+15 minutes"));
        // Travel padding and wrap-up are stored in minutes, unlike the lead times, which are in
        // seconds: "+15 minutes" becomes 15 here, "2 minutes before" becomes 120 there.
        QCOMPARE(stored(QStringLiteral("travelTimePaddingMinutes")).toLongLong(), 15);

        QCOMPARE(items(pane->wrapUpPicker()),
                 (QStringList {"1 min", "2 min", "5 min", "10 min", "15 min"}));
        QCOMPARE(pane->wrapUpPicker()->currentText(), QStringLiteral("5 min"));
        QVERIFY(pane->wrapUpPicker()->isEnabled());
        choose(pane->wrapUpPicker(), QStringLiteral("10 min"));
        QCOMPARE(stored(QStringLiteral("wrapUpMinutes")).toLongLong(), 10);

        // Off greys the minutes out and keeps them.
        pane->wrapUpToggle()->click();
        QCOMPARE(stored(QStringLiteral("wrapUpEnabled")).toBool(), false);
        QTRY_VERIFY(!pane->wrapUpPicker()->isEnabled());
        QCOMPARE(pane->wrapUpPicker()->currentText(), QStringLiteral("10 min"));
        QCOMPARE(stored(QStringLiteral("wrapUpMinutes")).toLongLong(), 10);
        pane->wrapUpToggle()->click();
        // Polled, because the picker follows the switch on a later event pass. The test ends with
        // wrap-up on, as it began.
        QTRY_VERIFY(pane->wrapUpPicker()->isEnabled());
    }

    void tipShowsTheTagAsCodeAndTheExampleInItalics()
    {
        TimingPane *pane = shownPane();
        QVERIFY(pane);
        QCOMPARE(pane->tip()->textFormat(), Qt::MarkdownText);
        // The label's text() returns the Markdown source, so it's parsed into a separate document
        // whose formats can be examined.
        QTextDocument document;
        document.setMarkdown(pane->tip()->text());
        bool code = false;
        bool italic = false;
        // Walks the blocks and, inside them, the fragments. A fragment is a run of characters with
        // one format, so the tag is a fragment of its own only when its format differs from the
        // text around it.
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                // Qt's Markdown reader marks code spans as fixed pitch. If the tag had been left
                // as plain text, no fragment would match and the flag would stay false.
                if (fragment.text() == u"!quen-N")
                    code = fragment.charFormat().fontFixedPitch();
                if (fragment.text() == u"Standup !quen-2")
                    italic = fragment.charFormat().fontItalic();
            }
        }
        QVERIFY(code);
        QVERIFY(italic);
        // The plain text has no Markdown signs in it, so the sentence must also read properly
        // without them.
        QVERIFY(document.toPlainText().startsWith(u"Tip: add !quen-N to an event title"));
    }
};

QTEST_MAIN(TestTimingPane)
#include "tst_TimingPane.moc"
