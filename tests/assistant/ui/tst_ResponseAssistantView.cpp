/*
 * Widget tests for the answer panel, run against real model objects instead of mocks. Most tests
 * build a Rig, change its state box, steering model or preferences, and then read the resulting
 * widgets back through the view's accessors. Clicks travel the other way and end in the Rig's
 * counters, its list of opened links, or the models themselves. The preset list and the diagnostic
 * pane also have a test each that drives them without a view. Text that may contain markup is
 * parsed the way Qt would show it, so the comparisons are about what a user reads.
 */
#include "assistant/ResponseAssistantSteering.h"
#include "assistant/StateBox.h"
#include "assistant/ui/DiagnosticPane.h"
#include "assistant/ui/PanelChip.h"
#include "assistant/ui/ResponseAssistantView.h"
#include "assistant/ui/SteeringPresetList.h"
#include "assistant/ui/SteeringPresetRow.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "preferences/UserPreferences.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <QVariantAnimation>

using namespace quenrow;

namespace {

// What a user reads in a tooltip: Qt shows text that looks like markup as rich text.
QString shownTooltip(const QString &tooltip)
{
    // Text without markup is shown literally and must come back unchanged. A tooltip that held a
    // raw "<i>Coach</i>" would come out below as "Coach", so a missing escape makes the comparison
    // fail.
    if (!Qt::mightBeRichText(tooltip))
        return tooltip;
    QTextDocument document;
    document.setHtml(tooltip);
    return document.toPlainText();
}

// A run of characters that share one format, held by value so that it outlives the document it was
// read from.
struct Fragment
{
    QString text;
    QTextCharFormat format;
};

// The rich text of a label, fragment by fragment, as Qt lays it out.
QList<Fragment> fragments(const QLabel *label)
{
    // The label's text is parsed into a document of its own, because QLabel does not hand out its
    // formatted runs.
    QTextDocument document;
    document.setHtml(label->text());
    QList<Fragment> result;
    // Blocks are the paragraphs and fragments the runs inside them. Both are walked in document
    // order, so tests can index the result: "**b** c" gives "b" at 0 and " c" at 1.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            result.append({it.fragment().text(), it.fragment().charFormat()});
    }
    return result;
}

QString plainText(const QLabel *label)
{
    // Parsing removes tags and decodes entities, so an escaped "&lt;b&gt;" reads as "<b>" while a
    // real bold tag disappears.
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// Finds the text label of an answer row. A plain line is itself the label, while a bullet row
// holds it as a child named "line" next to its marker. The result is null if neither is found, and
// callers use it unchecked, so gap rows must be left out first.
QLabel *lineLabel(QWidget *row)
{
    if (auto *label = qobject_cast<QLabel *>(row))
        return label;
    return row->findChild<QLabel *>(QStringLiteral("line"));
}

} // namespace

// A view over a real state box, steering model and preferences, with the
// window's actions and the link opener recorded.
struct Rig
{
    // Members are initialised in this order and destroyed in reverse. The directory must come
    // before the defaults, whose path is built from it, and a new directory per Rig keeps settings
    // from leaking between tests.
    QTemporaryDir home;
    UserDefaults defaults {home.filePath(QStringLiteral("defaults.json"))};
    NotificationHub notifications;
    UserPreferences preferences {defaults, notifications};
    std::shared_ptr<StateBox> box = std::make_shared<StateBox>();
    ResponseAssistantSteering steering {nullptr};
    int toggles = 0;
    int submits = 0;
    int dismissals = 0;
    int retries = 0;
    QList<QUrl> opened;
    // Read through a callback, so a test can change it after make(). Changing it notifies nobody;
    // the view shows the new value only once something else makes it update.
    std::optional<QString> shortcut = QStringLiteral("Ctrl+Alt+Shift+T");
    bool reduceMotion = false;
    // Declared last so that it is destroyed first, while the models and the fields its callbacks
    // use still exist.
    std::unique_ptr<ResponseAssistantView> view;

    // The width is stored before there is a view, so make() already builds the header for it.
    explicit Rig(qint64 width = 480) { preferences.setResponseAssistantPanelWidth(width); }

    // Builds and shows the view. It has to be shown because isVisible() is false for children of a
    // hidden window. The callbacks capture this Rig by address, so it must stay in place as long
    // as the view lives.
    ResponseAssistantView &make()
    {
        // The actions are positional: toggle steering, submit, dismiss, retry. Swapping two would
        // still compile, since they are all lambdas of the same shape, but would count clicks in
        // the wrong field.
        ResponseAssistantPanel::Actions actions {[this] { ++toggles; }, [this] { ++submits; },
                                                 [this] { ++dismissals; }, [this] { ++retries; }};
        view = std::make_unique<ResponseAssistantView>(
            box, steering, std::move(actions),
            ResponseAssistantView::Environment {preferences, [this] { return shortcut; },
                                                [this] { return reduceMotion; }, true,
                                                [this](const QUrl &url) { opened.append(url); }});
        view->show();
        return *view;
    }

    // Goes through the box and not the view, so each use also checks that the view follows its
    // model.
    void answer(const QString &text) { box->setState(ResponseAssistantWindowState::done(text)); }

    // Needs make() first. The widgets belong to the view, and a changed answer can replace or drop
    // some, so fetch the list again after an update unless the old pointers are what is being
    // compared.
    QList<QWidget *> rows() const { return view->answerView()->answerRows(); }
};

class ResponseAssistantViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bodiesShowTheState();
    void errorRetriesAndShowsNoChips();
    void latencyChipOpensTheDiagnosticPane();
    void headerTooltipsAndNames();
    void narrowHeaderTakesTwoRows();
    void answerRows_data();
    void answerRows();
    void emptyAnswersAndSecondaryAnswer();
    void streamingKeepsEarlierRows();
    void fontSizeAppliesAtOnce();
    void headroomCentresTheEnds();
    void modelTextIsNeverMarkupNorALocalLink();
    void presetTextShowsAsTyped();
    void composerFollowsTheSteeringModel();
    void presetListRestsOnTheComposer();
    void borderBreathesUnlessMotionIsReduced();
    void materialFillsTheShape();
    void diagnosticPaneRows();
};

// Walks one view from its initial state through preparing to a finished answer, so the body has to
// switch in place.
void ResponseAssistantViewTest::bodiesShowTheState()
{
    Rig rig;
    ResponseAssistantView &view = rig.make();
    QCOMPARE(view.bodyLabel()->text(),
             QStringLiteral("Add direction below, then use Answer, Coach, or Questions when "
                            "you're ready. Nothing is sent until you generate."));
    QCOMPARE(view.bodyLabel()->textFormat(), Qt::PlainText);
    // The size with steering closed: the width comes from the preference, and opening the composer
    // later adds 60 to the height.
    QCOMPARE(view.size(), QSize(480, 280));
    QCOMPARE(view.generationChip()->chipText(), QStringLiteral("Steer this meeting"));

    rig.box->setState(ResponseAssistantWindowState::preparing());
    QCOMPARE(view.bodyLabel()->text(),
             QStringLiteral("Reading the last few minutes and pulling your context…"));
    QVERIFY(view.bodyLabel()->isVisible());

    rig.answer(QStringLiteral("- a"));
    QCOMPARE(view.body()->currentWidget(), view.answerView());
    // The body label exists only for message states, so callers must expect null while an answer
    // is shown.
    QCOMPARE(view.bodyLabel(), nullptr);
}

void ResponseAssistantViewTest::errorRetriesAndShowsNoChips()
{
    Rig rig(200);
    // Latency and context data are present on purpose: the chips below must be hidden because of
    // the error state, not for lack of values.
    rig.box->setLastTTFBMillis(500);
    rig.box->setLastContextFileCount(3);
    ResponseAssistantView &view = rig.make();
    // Contains a tag and an ampersand, so the message survives only if the label treats it as
    // plain text.
    const QString message = QStringLiteral("<b>429</b> Too many requests & try again");
    rig.box->setState(ResponseAssistantWindowState::error(message));
    QCOMPARE(view.bodyLabel()->text(), message);
    QCOMPARE(view.bodyLabel()->textFormat(), Qt::PlainText);
    QVERIFY(view.latencyChip()->isHidden());
    QVERIFY(view.contextChip()->isHidden());
    // Narrow, yet one header row: the second holds chips, and there are none.
    QVERIFY(view.isHeaderCompact());
    QCOMPARE(view.header()->height(), ResponseAssistantView::HeaderRowHeight);

    QCOMPARE(view.retryButton()->text(), QStringLiteral("Retry"));
    QTest::mouseClick(view.retryButton(), Qt::LeftButton);
    QCOMPARE(rig.retries, 1);
    // The counters only go up, so a sum of zero proves that none of the three other actions ran.
    QCOMPARE(rig.toggles + rig.submits + rig.dismissals, 0);
}

void ResponseAssistantViewTest::latencyChipOpensTheDiagnosticPane()
{
    Rig rig;
    ResponseAssistantView &view = rig.make();
    rig.answer(QStringLiteral("x"));
    // Five digits show that the number is printed without a group separator, both in the chip and
    // in its spoken name.
    rig.box->setLastTTFBMillis(12345);
    rig.box->setLastEffortTier(ResponseEffort::balanced);
    // Zero is a value and not a missing count, so the chip must still appear and read "0 ctx".
    rig.box->setLastContextFileCount(0);

    PanelChip *latency = view.latencyChip();
    QCOMPARE(latency->chipText(), QStringLiteral("12345 ms"));
    QCOMPARE(latency->accessibleName(), QStringLiteral("Time to first token: 12345 milliseconds"));
    QCOMPARE(shownTooltip(latency->toolTip()),
             QStringLiteral("Click for per-phase timing and cache health"));
    QCOMPARE(latency->textColour(), QColor::fromRgbF(0.96f, 0.55f, 0.05f));
    QCOMPARE(view.contextChip()->chipText(), QStringLiteral("0 ctx"));
    QCOMPARE(shownTooltip(view.contextChip()->toolTip()),
             QStringLiteral("0 context files loaded into the cached system prefix"));
    QCOMPARE(view.effortChip()->chipText(), QStringLiteral("BAL"));
    QCOMPARE(shownTooltip(view.effortChip()->toolTip()),
             QStringLiteral("Response effort: Balanced"));
    // Order in the wide header: latency, effort, context, then the badge.
    QVERIFY(!view.isHeaderCompact());
    QVERIFY(latency->x() < view.effortChip()->x());
    QVERIFY(view.effortChip()->x() < view.contextChip()->x());
    QVERIFY(view.contextChip()->x() < view.generationChip()->x());

    // Switched on without diagnostics: no pane, no second divider.
    QTest::mouseClick(latency, Qt::LeftButton);
    // The click only flips a flag in the box. The pane needs both that flag and diagnostics, which
    // is why it is still hidden here.
    QVERIFY(rig.box->showDiagnostics());
    QVERIFY(view.diagnosticArea()->isHidden());

    // An empty diagnostics object counts as present, so the pane opens even though it has no
    // measurements yet.
    rig.box->setLastDiagnostics(ResponseDiagnostics::empty());
    QVERIFY(view.diagnosticArea()->isVisible());
    QVERIFY(view.diagnosticArea()->height() <= 120);
    QTest::mouseClick(latency, Qt::LeftButton);
    QVERIFY(!rig.box->showDiagnostics());
    QVERIFY(view.diagnosticArea()->isHidden());
}

void ResponseAssistantViewTest::headerTooltipsAndNames()
{
    Rig rig;
    ResponseAssistantView &view = rig.make();
    QCOMPARE(view.steeringButton()->toolTip(),
             QStringLiteral("Steer this meeting (Ctrl+Alt+Shift+T). Add direction for the next "
                            "generation."));
    QCOMPARE(view.steeringButton()->accessibleName(), QStringLiteral("Steer this meeting"));
    QCOMPARE(view.dismissButton()->toolTip(), QStringLiteral("Dismiss"));
    QCOMPARE(view.dismissButton()->accessibleName(), QStringLiteral("Dismiss"));
    QTest::mouseClick(view.dismissButton(), Qt::LeftButton);
    QTest::mouseClick(view.steeringButton(), Qt::LeftButton);
    QCOMPARE(rig.dismissals, 1);
    QCOMPARE(rig.toggles, 1);

    // Without a shortcut the bracketed part must vanish from the tooltip. The reset itself reaches
    // nobody; the box changes that follow make the view read the callback again.
    rig.shortcut.reset();
    rig.box->setLatestAction({QStringLiteral("coach"), QStringLiteral("Coach"), 2});
    rig.box->setState(ResponseAssistantWindowState::streaming(QStringLiteral("x")));
    QCOMPARE(view.steeringButton()->toolTip(),
             QStringLiteral("Steer this meeting. Add direction for the next generation."));
    QCOMPARE(shownTooltip(view.generationChip()->toolTip()), QStringLiteral("Latest generation"));
    QCOMPARE(view.generationChip()->textColour(), view.palette().color(QPalette::Highlight));

    // A historical page takes over the badge from the live generation: the tooltip changes, and
    // the colour goes from highlight to the muted placeholder colour.
    ResponseAssistantGenerationSnapshot page;
    page.responseContent = QStringLiteral("older");
    // The label looks like markup and must appear as typed in both places. The tooltip may be
    // escaped, so it is read through shownTooltip(), while the accessible name is compared raw.
    page.action = {QStringLiteral("coach"), QStringLiteral("<i>Coach</i>"), 2};
    // Shown as minutes and seconds: 75 s is one minute and 15 seconds, hence "1:15".
    page.recordingElapsedSeconds = 75;
    rig.box->setHistoricalSnapshot(page);
    QCOMPARE(shownTooltip(view.generationChip()->toolTip()),
             QStringLiteral("Historical M2 <i>Coach</i> · 1:15"));
    QCOMPARE(view.generationChip()->accessibleName(),
             QStringLiteral("Historical M2 <i>Coach</i> · 1:15"));
    QCOMPARE(view.generationChip()->textColour(), view.palette().color(QPalette::PlaceholderText));
}

void ResponseAssistantViewTest::narrowHeaderTakesTwoRows()
{
    // Narrow enough for the compact header, with a label far too long for the badge, so that
    // wrapping and shortening are tested together.
    Rig rig(220);
    rig.box->setLatestAction(
        {QStringLiteral("q"), QStringLiteral("Questions about the quarterly budget review"), 3});
    rig.box->setLastTTFBMillis(640);
    rig.box->setLastEffortTier(ResponseEffort::fastest);
    rig.box->setLastContextFileCount(12);
    ResponseAssistantView &view = rig.make();
    rig.answer(QStringLiteral("x"));

    QVERIFY(view.isHeaderCompact());
    // Two rows with 4 pixels between them.
    QCOMPARE(view.header()->height(), 2 * ResponseAssistantView::HeaderRowHeight + 4);
    // The badge gives way in the middle; the buttons stay inside the panel.
    const QString shown = view.generationChip()->shownText();
    QVERIFY2(shown.contains(u'…'), qPrintable(shown));
    // The text is cut in the middle, so the leading "M" of the generation number has to survive.
    QVERIFY(shown.startsWith(u'M'));
    QVERIFY(view.dismissButton()->geometry().right() < view.header()->width());
    // The first row must not overlap: the badge ends before the steering button begins.
    QVERIFY(view.generationChip()->geometry().right() < view.steeringButton()->x());
    for (PanelChip *chip : {view.latencyChip(), view.effortChip(), view.contextChip()})
        QCOMPARE(chip->y() >= ResponseAssistantView::HeaderRowHeight, true);

    // The test calls rebuild() itself after storing the new width. The view object stays the same,
    // so the reference remains valid, and its parts are read again through the accessors.
    rig.preferences.setResponseAssistantPanelWidth(720);
    rig.view->rebuild();
    QVERIFY(!view.isHeaderCompact());
    QCOMPARE(view.header()->height(), ResponseAssistantView::HeaderRowHeight);
    QCOMPARE(view.generationChip()->shownText(), view.generationChip()->chipText());
}

void ResponseAssistantViewTest::answerRows_data()
{
    // Each case gives an answer, the object names of the rows it should produce and their texts.
    // The two lists must have the same length; a gap has an empty text that is not compared.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<QStringList>("texts");

    // A bullet needs a mark, a space and then some text; leading spaces are allowed. So "  * a" is
    // a bullet, but "-a" has no space and "- " has no text, and both remain plain lines. Numbers
    // and "#" get no special treatment.
    QTest::newRow("hyphen bullet") << "- a" << QStringList {"bullet"} << QStringList {"a"};
    QTest::newRow("indented asterisk") << "  * a" << QStringList {"bullet"} << QStringList {"a"};
    QTest::newRow("bullet character") << "• a" << QStringList {"bullet"} << QStringList {"a"};
    QTest::newRow("hyphen before text") << "-a" << QStringList {"line"} << QStringList {"-a"};
    QTest::newRow("hyphen and space") << "- " << QStringList {"line"} << QStringList {"-"};
    QTest::newRow("numbered") << "1. x" << QStringList {"line"} << QStringList {"1. x"};
    QTest::newRow("heading") << "# h" << QStringList {"line"} << QStringList {"# h"};
    // An answer without text still gets one row, a line with an ellipsis, so the panel is not
    // blank.
    QTest::newRow("empty") << "" << QStringList {"line"} << QStringList {"…"};
    QTest::newRow("gap between") << "a\n\nb" << QStringList {"line", "gap", "line"}
                                 << QStringList {"a", "", "b"};
}

void ResponseAssistantViewTest::answerRows()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, kinds);
    QFETCH(QStringList, texts);
    Rig rig;
    rig.make();
    rig.answer(answer);
    const QList<QWidget *> rows = rig.rows();
    // Must come before the loop. A failed QCOMPARE leaves the function, so the indexing below
    // cannot run past the expected lists.
    QCOMPARE(rows.size(), kinds.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i]->objectName(), kinds[i]);
        // A gap carries no text, so only its height is checked and lineLabel() is not asked for a
        // label.
        if (kinds[i] == u"gap") {
            QCOMPARE(rows[i]->height(), ResponseMarkdownView::GapHeight);
            continue;
        }
        QCOMPARE(plainText(lineLabel(rows[i])), texts[i]);
        if (kinds[i] == u"bullet") {
            auto *marker = rows[i]->findChild<QLabel *>(QStringLiteral("marker"));
            QCOMPARE(marker->text(), QStringLiteral("•"));
            // The marker is drawn in the muted colour so that it stands back from the text.
            QCOMPARE(marker->palette().color(QPalette::WindowText),
                     rig.view->palette().color(QPalette::PlaceholderText));
        }
    }
}

void ResponseAssistantViewTest::emptyAnswersAndSecondaryAnswer()
{
    Rig rig;
    ResponseAssistantView &view = rig.make();
    rig.answer(QStringLiteral("**b** c"));
    QVERIFY(!view.answerView()->showsDoubleClick());
    // "**b** c" must split into exactly these runs: "b" in bold without its asterisks, then " c"
    // with its space and normal weight.
    const QList<Fragment> parts = fragments(lineLabel(rig.rows()[0]));
    QCOMPARE(parts[0].text, QStringLiteral("b"));
    QCOMPARE(parts[0].format.fontWeight(), int(QFont::Bold));
    QCOMPARE(parts[1].text, QStringLiteral(" c"));
    QVERIFY(parts[1].format.fontWeight() != int(QFont::Bold));

    // An empty string is still a secondary answer, unlike nullopt further down, which removes the
    // section. It gives a single gap row, whereas an empty main answer gives an ellipsis line.
    rig.box->setDoubleClickContent(QString());
    QVERIFY(view.answerView()->showsDoubleClick());
    const QList<QWidget *> secondary = view.answerView()->doubleClickRows();
    QCOMPARE(secondary.size(), 1);
    QCOMPARE(secondary[0]->objectName(), QStringLiteral("gap"));
    QCOMPARE(secondary[0]->height(), 4);
    auto *heading = view.answerView()->findChild<QLabel *>();
    QVERIFY(heading);
    // The heading has no name to look it up by, so it is found by its text among all the labels.
    // It must also be visible, since a hidden one would prove nothing.
    const QList<QLabel *> labels = view.answerView()->findChildren<QLabel *>();
    QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel *label) {
        return label->text() == u"Double Click" && label->isVisible();
    }));

    rig.box->setDoubleClickContent(QStringLiteral("- one\n- two"));
    QCOMPARE(view.answerView()->doubleClickRows().size(), 2);
    rig.box->setDoubleClickContent(std::nullopt);
    QVERIFY(!view.answerView()->showsDoubleClick());
}

void ResponseAssistantViewTest::streamingKeepsEarlierRows()
{
    Rig rig;
    rig.make();
    rig.box->setState(ResponseAssistantWindowState::streaming(QStringLiteral("- first\n- sec")));
    // The widget addresses serve as identity: equal pointers after the next chunk mean the rows
    // were kept and not rebuilt.
    const QList<QWidget *> before = rig.rows();
    const QString firstText = lineLabel(before[0])->text();
    rig.box->setState(
        ResponseAssistantWindowState::streaming(QStringLiteral("- first\n- second\nth")));
    const QList<QWidget *> after = rig.rows();
    QCOMPARE(after.size(), 3);
    QCOMPARE(after[0], before[0]);
    // The second row grew from "sec" to "second", so its label was updated in the same widget.
    QCOMPARE(after[1], before[1]);
    QCOMPARE(lineLabel(after[0])->text(), firstText);
    QCOMPARE(plainText(lineLabel(after[1])), QStringLiteral("second"));
    QCOMPARE(after[2]->objectName(), QStringLiteral("line"));

    // A line that turns into a bullet gets a bullet row in its place.
    rig.box->setState(
        ResponseAssistantWindowState::streaming(QStringLiteral("- first\n- second\n- th")));
    // Only the row whose kind changed is replaced; those before it keep their widgets.
    QCOMPARE(rig.rows()[0], before[0]);
    QCOMPARE(rig.rows()[2]->objectName(), QStringLiteral("bullet"));
    // A shorter text must also remove the rows that are left over, here from three to one.
    rig.box->setState(ResponseAssistantWindowState::done(QStringLiteral("- first")));
    QCOMPARE(rig.rows().size(), 1);
}

void ResponseAssistantViewTest::fontSizeAppliesAtOnce()
{
    Rig rig;
    rig.make();
    rig.answer(QStringLiteral("- a\nb"));
    // The defaults file starts out in an empty directory, so 17 is the size a user gets without
    // choosing one.
    QCOMPARE(lineLabel(rig.rows()[0])->font().pixelSize(), 17);
    rig.preferences.setResponseAssistantFontSize(24);
    // No new answer is set in between, so the preference change alone has to reach the rows
    // already shown.
    for (QWidget *row : rig.rows())
        QCOMPARE(lineLabel(row)->font().pixelSize(), 24);
    // The marker is a separate label and would stay at 17 if only the text labels were updated.
    QCOMPARE(rig.rows()[0]->findChild<QLabel *>(QStringLiteral("marker"))->font().pixelSize(), 24);
}

void ResponseAssistantViewTest::headroomCentresTheEnds()
{
    Rig rig;
    rig.make();
    rig.answer(QStringLiteral("a"));
    ResponseMarkdownView *answer = rig.view->answerView();
    // Lets the spy keep the scroll area pointer among the recorded signal arguments, so it can be
    // read back below.
    qRegisterMetaType<QScrollArea *>();
    QSignalSpy resolved(answer, &ResponseMarkdownView::scrollViewResolved);
    const double line = ResponseMarkdownView::lineHeight(lineLabel(rig.rows()[0])->font());
    const double viewport = answer->scrollArea()->viewport()->height();
    QVERIFY(viewport > line);
    // Headroom is the space that lets the first and last lines scroll to the middle. With a
    // viewport of 200 and a line of 20 it would be (200 - 20) / 2 = 90. The scroll position is set
    // later from the event loop, so the next check waits for it.
    QCOMPARE(answer->headroom(), (viewport - line) * 0.5);
    // A new answer opens with its first line at the top edge.
    QTRY_COMPARE(answer->scrollArea()->verticalScrollBar()->value(),
                 int(std::lround(answer->headroom())));

    // A viewport lower than one line: no headroom.
    answer->resize(answer->width(), int(line) - 4);
    QCOMPARE(answer->headroom(), 0.0);
    QVERIFY(!resolved.isEmpty());
    // The signal carries the scroll area, the key of the displayed position and the headroom. The
    // last one sent must match the state after the resize, including the zero.
    QCOMPARE(qvariant_cast<QObject *>(resolved.last()[0]), answer->scrollArea());
    QCOMPARE(resolved.last()[1].value<QUuid>(), rig.box->displayedScrollPositionKey());
    QCOMPARE(resolved.last()[2].toDouble(), 0.0);
}

void ResponseAssistantViewTest::modelTextIsNeverMarkupNorALocalLink()
{
    Rig rig;
    rig.make();
    // Mixes a tag, an application link, a web link, code and a local file link. Only the web link
    // may become clickable; the others must leave their label as plain text.
    rig.answer(QStringLiteral(
        "<b>x</b> [a](quenrow://stop) [b](https://example.org/a_b) `c` [f](file:///etc/passwd)"));
    QLabel *label = lineLabel(rig.rows()[0]);
    QCOMPARE(plainText(label), QStringLiteral("<b>x</b> a b c f"));
    // The platform decides which family this is, so it is looked up instead of being written into
    // the test.
    const QString fixedFamily = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    QStringList anchors;
    for (const Fragment &part : fragments(label)) {
        if (part.format.isAnchor())
            anchors.append(part.text + u'=' + part.format.anchorHref());
        // Bold here would mean that the "<b>" in the answer had been interpreted instead of shown.
        QCOMPARE(part.format.fontWeight() == int(QFont::Bold), false);
        if (part.text == u"c")
            QCOMPARE(part.format.fontFamilies().toStringList().value(0), fixedFamily);
    }
    // One anchor with the exact address. The underscore in "a_b" also shows that the target is not
    // read as emphasis.
    QCOMPARE(anchors, QStringList {QStringLiteral("b=https://example.org/a_b")});

    // Activating the link hands exactly its target to the opener; anything else
    // a label might report is refused.
    Q_EMIT label->linkActivated(QStringLiteral("https://example.org/a_b"));
    for (const char *forged : {"quenrow://stop", "file:///etc/passwd", "https://example.org/other",
                               "https://example.org/a_b "}) {
        // Emitted directly, because the label offers no such links to click. The last case differs
        // from the accepted target by one trailing space, so the comparison has to be exact.
        Q_EMIT label->linkActivated(QString::fromLatin1(forged));
    }
    // The valid activation came first and the forged ones after it, so a single entry shows that
    // none of them reached the opener.
    QCOMPARE(rig.opened, QList<QUrl> {QUrl(QStringLiteral("https://example.org/a_b"))});
    QCOMPARE(rig.opened[0].toString(), QStringLiteral("https://example.org/a_b"));
}

void ResponseAssistantViewTest::presetTextShowsAsTyped()
{
    ResponseAssistantSteering steering(nullptr);
    SteeringPresetList list(steering);
    // Contains a tag, an ampersand and a line break, each of which a button or tooltip could alter
    // in its own way.
    const QString text = QStringLiteral("<i>Q&A</i>\nsecond line");
    list.setPresets({{QUuid::createUuid(), text}}, false, 30, Qt::gray);
    list.place(0, 400, 100);
    list.show();
    QCOMPARE(list.rows().size(), 1);
    // The row gets its final width only after the table has been laid out, so this waits on the
    // event loop.
    QTRY_COMPARE(list.rows().constFirst()->width(), list.table()->viewport()->width());
    QPushButton *load = list.rows().constFirst()->loadButton();
    // Drawn with "&&" as one ampersand.
    QCOMPARE(load->text(), QStringLiteral("<i>Q&&A</i> second line"));
    QCOMPARE(shownTooltip(load->toolTip()), text);
    QCOMPARE(list.table()->height(), 30);
    QCOMPARE(list.accessibleName(), QStringLiteral("Saved steering presets"));
}

void ResponseAssistantViewTest::composerFollowsTheSteeringModel()
{
    Rig rig;
    ResponseAssistantView &view = rig.make();
    QVERIFY(view.composer()->isHidden());
    rig.steering.setOpen(true);
    // The composer adds 60 to the closed height of 280.
    QCOMPARE(view.size(), QSize(480, 340));
    QVERIFY(view.composer()->isVisible());
    // QRect::bottom() is the last row inside the rectangle, so a composer flush with a height of
    // 340 ends at 339.
    QCOMPARE(view.composer()->geometry().bottom(), 339);
    QCOMPARE(view.steeringButton()->toolTip().isEmpty(), false);

    // An empty draft with nothing highlighted, then white space only.
    QVERIFY(!view.submitButton()->isEnabled());
    // Set through the model, while the next characters are typed into the field. The draft "  \nx"
    // shows that the two stay in step and that typing continues at the end.
    rig.steering.editDraft(QStringLiteral("  \n"));
    QVERIFY(!view.submitButton()->isEnabled());
    QTest::keyClicks(view.steeringField(), QStringLiteral("x"));
    QCOMPARE(rig.steering.draft(), QStringLiteral("  \nx"));
    QVERIFY(view.submitButton()->isEnabled());
    QTest::mouseClick(view.submitButton(), Qt::LeftButton);
    QCOMPARE(rig.submits, 1);

    QCOMPARE(view.statusLabel()->text(),
             QStringLiteral("Ctrl+Return to add · Ctrl+Shift+Return to save · Esc to close"));
    QCOMPARE(view.statusLabel()->palette().color(QPalette::WindowText),
             view.palette().color(QPalette::PlaceholderText));
    QCOMPARE(view.statusLabel()->accessibleName(),
             QStringLiteral("Added direction is used on the next generation"));
    QCOMPARE(view.saveButton()->toolTip(), QStringLiteral("Save preset (Ctrl+Shift+Return)"));
    QCOMPARE(view.submitButton()->toolTip(), QStringLiteral("Add direction (Ctrl+Return)"));
    QCOMPARE(view.presetButton()->toolTip(), QStringLiteral("Browse saved presets (↑ or ↓)"));
    QVERIFY(view.deleteButton()->isHidden());

    rig.steering.setOpen(false);
    // Closing must give back the added height, not just hide the composer.
    QCOMPARE(view.size(), QSize(480, 280));
    QVERIFY(view.composer()->isHidden());
}

void ResponseAssistantViewTest::presetListRestsOnTheComposer()
{
    Rig rig;
    ResponseAssistantView &view = rig.make();
    rig.answer(QStringLiteral("- a"));
    rig.steering.setOpen(true);
    QVERIFY(view.presetList()->isHidden());
    // The button toggles a flag in the steering model and the list follows it, so both are checked
    // after each click.
    QTest::mouseClick(view.presetButton(), Qt::LeftButton);
    QVERIFY(rig.steering.isPresetListOpen());
    QVERIFY(view.presetList()->isVisible());
    QCOMPARE(view.presetList()->table()->height(), 30);
    // The card is given in the list's own coordinates and must be shifted by the list's position
    // before it is compared with the view.
    const QRect card = view.presetList()->card().translated(view.presetList()->pos());
    // The composer starts at the view's height minus ComposerHeight. The card's last pixel row is
    // the one just above it, hence the extra 1.
    QCOMPARE(card.bottom(), view.height() - ResponseAssistantView::ComposerHeight - 1);
    QCOMPARE(card.left(), 12);
    // A margin of 12 on the right as well: in a width of 480 the last card column is 467, which
    // leaves columns 468 to 479.
    QCOMPARE(card.right(), view.width() - 13);
    // The answer takes no clicks under the list.
    QVERIFY(view.body()->testAttribute(Qt::WA_TransparentForMouseEvents));

    QTest::mouseClick(view.presetButton(), Qt::LeftButton);
    QVERIFY(!rig.steering.isPresetListOpen());
    QVERIFY(view.presetList()->isHidden());
    QVERIFY(!view.body()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

void ResponseAssistantViewTest::borderBreathesUnlessMotionIsReduced()
{
    {
        // In its own scope so that this view is gone before the animated one is built.
        Rig rig;
        rig.reduceMotion = true;
        ResponseAssistantView &view = rig.make();
        // With reduced motion no animation is created at all, and the border rests at the lowest
        // opacity of the cycle.
        QCOMPARE(view.breathing(), nullptr);
        QCOMPARE(view.borderOpacity(), 0.28);
    }
    Rig rig;
    ResponseAssistantView &view = rig.make();
    QVariantAnimation *breathing = view.breathing();
    QVERIFY(breathing);
    QCOMPARE(breathing->state(), QAbstractAnimation::Running);
    // Minus one makes a Qt animation repeat until it is stopped.
    QCOMPARE(breathing->loopCount(), -1);
    // A rise from 0.28 to 0.65 over two seconds and the same way back. Halfway is (0.28 + 0.65) /
    // 2 = 0.465. The last sample lies just before the four second mark, close enough to 0.28 for
    // the tolerance.
    const QList<std::pair<int, double>> steps {
        {0, 0.28}, {1000, 0.465}, {2000, 0.65}, {3000, 0.465}, {3999, 0.28}};
    for (const auto &[time, opacity] : steps) {
        // Jumps straight to the moment instead of waiting. No events are processed before the
        // opacity is read, so the running animation cannot move on in between.
        breathing->setCurrentTime(time);
        QVERIFY2(std::abs(view.borderOpacity() - opacity) < 0.001,
                 qPrintable(QStringLiteral("%1 ms: %2").arg(time).arg(view.borderOpacity())));
    }
}

void ResponseAssistantViewTest::materialFillsTheShape()
{
    Rig rig;
    // Material and opacity are stored before make(), so the first paint already uses them.
    rig.preferences.setResponseAssistantPanelMaterial(PanelMaterial::regular);
    rig.preferences.setResponseAssistantPanelOpacity(0.5);
    ResponseAssistantView &view = rig.make();
    // Needs an alpha channel and a transparent start, so that the alpha read below comes only from
    // what the view painted.
    QImage image(view.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Without the window background flag, Qt does not fill the area first, which would hide the
    // panel's own transparency.
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Close to the left edge and at half height: inside the shape, away from the rounded corners.
    const QColor fill = image.pixelColor(6, view.height() / 2);
    // The expected 0.425 is 0.85 times the chosen opacity of 0.5. The tolerance covers rounding to
    // 8 bits, where the nearest step is 108 / 255, about 0.4235.
    QVERIFY2(std::abs(fill.alphaF() - 0.425) < 0.01, qPrintable(QString::number(fill.alphaF())));
    // The rounded corner stays clear.
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
}

void ResponseAssistantViewTest::diagnosticPaneRows()
{
    DiagnosticPane pane;
    pane.setDiagnostics(ResponseDiagnostics::empty(), Qt::white, Qt::gray);
    using Rows = QList<std::pair<QString, QString>>;
    // Timings that are not known yet still get their rows, with an ellipsis, while the token and
    // cache rows are left out entirely.
    QCOMPARE(pane.shownRows(),
             (Rows {{"Transcript prep", "…"},
                    {"Network prefill", "…"},
                    {"Time to first token", "…"},
                    {"Total", "…"}}));
    QCOMPARE(pane.cacheChip(), nullptr);

    // Input is counted as 10 fresh plus 90 cached tokens, which makes 100, and the cache share is
    // 90 / 100 = 90%. Output is set to 0 and must be shown as a number.
    ResponseDiagnostics warm;
    warm.inputTokens = 10;
    warm.cacheReadTokens = 90;
    warm.outputTokens = 0;
    pane.setDiagnostics(warm, Qt::white, Qt::gray);
    const Rows rows = pane.shownRows();
    // The four timing rows remain in front, so tokens and cache are at 4 and 5. The size check
    // also protects those two lookups.
    QCOMPARE(rows.size(), 6);
    QCOMPARE(rows[4], (std::pair<QString, QString> {"Tokens", "100 in / 0 out"}));
    QCOMPARE(rows[5], (std::pair<QString, QString> {"Cache hit", "90% warm"}));
    QCOMPARE(pane.cacheChip()->textColour(), QColor::fromRgbF(0.20f, 0.68f, 0.32f));
    QVERIFY(std::abs(pane.cacheChip()->fillColour().alphaF() - 0.18) < 0.002);
}

// Creates the QApplication that widgets need and runs the slots. The moc output is included after
// it because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(ResponseAssistantViewTest)
#include "tst_ResponseAssistantView.moc"
