/*
 * Checks what the assistant panel would display, without creating a widget. Tests fill a StateBox
 * and, where needed, a Composer, then build a Model from them and compare its texts, colours,
 * sizes and visibility flags. A Model is a snapshot, so it has to be built again after a change to
 * its inputs. The last test goes straight to DiagnosticPaneModel and follows the rows and the
 * cache figure as measurements are added and taken away.
 */
#include "assistant/DiagnosticPaneModel.h"
#include "assistant/ResponseAssistantViewModel.h"
#include "assistant/StateBox.h"

#include <QTest>

using namespace quenrow;

namespace {

using Model = ResponseAssistantViewModel;

// Distinct colours, so that every comparison names the one meant.
const Model::Palette palette {RgbaColor::rgb(0.1, 0.2, 0.9), RgbaColor::grey(0.95),
                              RgbaColor::grey(0.6), RgbaColor::grey(0.12)};

// Puts the fixed palette and a shortcut into the environment of the model. Passing std::nullopt as
// the shortcut stands for having none, which changes the steering tooltip.
Model build(const StateBox &box, const Model::Composer &composer = {},
            std::optional<QString> shortcut = QStringLiteral("Ctrl+Alt+Shift+T"))
{
    return Model::build(box, composer, {}, {palette, true, std::move(shortcut)});
}

// A finished answer with every chip value set.
void finish(StateBox &box, qint64 ttfb)
{
    box.setState(ResponseAssistantWindowState::done(QStringLiteral("- a")));
    box.setLastTTFBMillis(ttfb);
    box.setLastEffortTier(ResponseEffort::balanced);
    // Zero is a real count here and still gives a chip, "0 ctx". An absent count is what removes
    // it.
    box.setLastContextFileCount(0);
}

} // namespace

class ResponseAssistantViewModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bodiesFollowTheDisplayedState();
    void latencyChipColour_data();
    void latencyChipColour();
    void chipsNameTheirFigures();
    void chipsExistOnlyWithAnAnswer();
    void generationChipTellsLatestFromHistory();
    void steeringTooltipNamesTheShortcut();
    void submitNeedsVisibleText_data();
    void submitNeedsVisibleText();
    void statusLine();
    void presetTableHeight_data();
    void presetTableHeight();
    void materialFill_data();
    void materialFill();
    void paneShowsOnlyWithDiagnostics();
    void diagnosticRows();
};

void ResponseAssistantViewModelTest::bodiesFollowTheDisplayedState()
{
    StateBox box;
    Model model = build(box);
    QCOMPARE(model.body, Model::Body::idle);
    QCOMPARE(model.bodyText,
             QStringLiteral("Add direction below, then use Answer, Coach, or Questions when "
                            "you're ready. Nothing is sent until you generate."));
    QCOMPARE(model.bodyColour, palette.secondary);

    box.setState(ResponseAssistantWindowState::preparing());
    model = build(box);
    QCOMPARE(model.body, Model::Body::preparing);
    QCOMPARE(model.bodyText,
             QStringLiteral("Reading the last few minutes and pulling your context…"));
    QCOMPARE(model.bodyColour, palette.primary);

    // Streaming has begun but no text has arrived. The body already switches to the answer and
    // shows an ellipsis in its place.
    box.setState(ResponseAssistantWindowState::streaming(QString()));
    model = build(box);
    QCOMPARE(model.body, Model::Body::answer);
    QCOMPARE(model.answer, QStringLiteral("…"));
    // The key follows the generation on show. For a page from the history it is the id of that
    // page instead.
    QCOMPARE(model.scrollPositionKey, box.latestGenerationID());

    // Markup characters and the line break must pass through the model unchanged, so whatever
    // displays this text has to treat it as plain text.
    const QString message = QStringLiteral("<b>Rate limited</b> & retried\nonce");
    box.setState(ResponseAssistantWindowState::error(message));
    // A latency figure in the box must not turn the error body into an answer.
    box.setLastTTFBMillis(300);
    model = build(box);
    QCOMPARE(model.body, Model::Body::error);
    QCOMPARE(model.bodyText, message);
}

// Below 800 ms the chip is green, from 800 to 1,999 it has the neutral secondary colour, and from
// 2,000 it is orange. A negative figure counts as fast.
void ResponseAssistantViewModelTest::latencyChipColour_data()
{
    QTest::addColumn<qint64>("millis");
    QTest::addColumn<RgbaColor>("colour");

    QTest::newRow("negative") << qint64(-1) << Model::green;
    QTest::newRow("0") << qint64(0) << Model::green;
    QTest::newRow("799") << qint64(799) << Model::green;
    QTest::newRow("800") << qint64(800) << palette.secondary;
    QTest::newRow("1999") << qint64(1999) << palette.secondary;
    QTest::newRow("2000") << qint64(2000) << Model::orange;
}

void ResponseAssistantViewModelTest::latencyChipColour()
{
    QFETCH(qint64, millis);
    QFETCH(RgbaColor, colour);
    StateBox box;
    finish(box, millis);
    const Model model = build(box);
    // Has to come before the chip is dereferenced; QVERIFY leaves the test when the chip is
    // absent.
    QVERIFY(model.latency);
    QCOMPARE(model.latency->colour, colour);
    // The fill repeats the colour of the text at an opacity of 0.15, slightly stronger than the
    // 0.12 of the context and generation chips.
    QCOMPARE(model.latency->fill(), (RgbaColor {colour.red, colour.green, colour.blue, 0.15}));
}

void ResponseAssistantViewModelTest::chipsNameTheirFigures()
{
    StateBox box;
    finish(box, 12345);
    const Model model = build(box);
    QCOMPARE(model.latency->text, QStringLiteral("12345 ms"));
    QCOMPARE(model.latency->accessibleName,
             QStringLiteral("Time to first token: 12345 milliseconds"));
    QCOMPARE(model.latency->tooltip, QStringLiteral("Click for per-phase timing and cache health"));
    // The abbreviated text is for the eye. The accessible name and the tooltip spell the same
    // figure out.
    QCOMPARE(model.context->text, QStringLiteral("0 ctx"));
    QCOMPARE(model.context->tooltip,
             QStringLiteral("0 context files loaded into the cached system prefix"));
    QCOMPARE(model.context->accessibleName, QStringLiteral("0 context files loaded"));
    QCOMPARE(model.context->colour, palette.secondary);
    QCOMPARE(model.context->fillOpacity, 0.12);
    QCOMPARE(model.effort->text, QStringLiteral("BAL"));
    QCOMPARE(model.effort->tooltip, QStringLiteral("Response effort: Balanced"));
    QCOMPARE(model.effort->colour, Model::orange);

    // Goes through the colours for the tiers directly: the two quickest are green, the middle one
    // neutral, the two slowest orange.
    const QList<std::pair<ResponseEffort, RgbaColor>> efforts {
        {ResponseEffort::fastest, Model::green},
        {ResponseEffort::faster, Model::green},
        {ResponseEffort::fast, palette.secondary},
        {ResponseEffort::balanced, Model::orange},
        {ResponseEffort::thorough, Model::orange}};
    for (const auto &[effort, colour] : efforts)
        QCOMPARE(Model::effortColour(effort, palette), colour);
}

void ResponseAssistantViewModelTest::chipsExistOnlyWithAnAnswer()
{
    StateBox box;
    finish(box, 500);
    QVERIFY(build(box).hasResponse);
    // The chips are independent: without a file count the context chip goes, although the answer
    // is still there.
    box.setLastContextFileCount(std::nullopt);
    QVERIFY(!build(box).context);

    for (const auto &state :
         {ResponseAssistantWindowState::error(QStringLiteral("x")),
          ResponseAssistantWindowState::preparing(), ResponseAssistantWindowState::idle()}) {
        // Only the state changes. The latency and effort set by finish are not cleared here, yet
        // their chips must go, as figures without an answer would describe nothing on show.
        box.setState(state);
        const Model model = build(box);
        QVERIFY(!model.hasResponse); // and so no second compact header row
        QVERIFY(!model.latency && !model.effort && !model.context);
    }
}

void ResponseAssistantViewModelTest::generationChipTellsLatestFromHistory()
{
    StateBox box;
    // The number in the action becomes the M prefix of the chip, so 1 gives "M1 Answer".
    box.setLatestAction({QStringLiteral("answer"), QStringLiteral("Answer"), 1});
    box.setState(ResponseAssistantWindowState::streaming(QStringLiteral("x")));
    Model model = build(box);
    QCOMPARE(model.generation.text, QStringLiteral("M1 Answer · Latest"));
    QCOMPARE(model.generation.colour, palette.accent);
    QCOMPARE(model.generation.tooltip, QStringLiteral("Latest generation"));
    QCOMPARE(model.generation.accessibleName, QStringLiteral("Latest generation"));
    QCOMPARE(model.generation.fillOpacity, 0.12);

    ResponseAssistantGenerationSnapshot page;
    page.responseContent = QStringLiteral("older");
    page.action = {QStringLiteral("coach"), QStringLiteral("Coach"), 2};
    // 75 seconds are 1 minute and 15 seconds, shown as 1:15 where the latest generation says
    // "Latest".
    page.recordingElapsedSeconds = 75;
    // The page takes over the answer, the chip and the scroll key, even though the box is still
    // streaming "x" for the latest generation.
    box.setHistoricalSnapshot(page);
    model = build(box);
    QCOMPARE(model.generation.text, QStringLiteral("M2 Coach · 1:15"));
    QCOMPARE(model.generation.colour, palette.secondary);
    QCOMPARE(model.generation.tooltip, QStringLiteral("Historical M2 Coach · 1:15"));
    QCOMPARE(model.answer, QStringLiteral("older"));
    QCOMPARE(model.scrollPositionKey, page.id);
}

void ResponseAssistantViewModelTest::steeringTooltipNamesTheShortcut()
{
    StateBox box;
    QCOMPARE(build(box).steeringToolTip,
             QStringLiteral("Steer this meeting (Ctrl+Alt+Shift+T). Add direction for the next "
                            "generation."));
    QCOMPARE(build(box, {}, std::nullopt).steeringToolTip,
             QStringLiteral("Steer this meeting. Add direction for the next generation."));

    // Starts closed and is opened halfway through. Opening fills the symbol, changes its colour to
    // the accent and makes the panel 60 higher, from 280 to 340.
    Model::Composer open;
    QCOMPARE(build(box, open).steeringSymbol, QStringLiteral("text.bubble"));
    QCOMPARE(build(box, open).steeringColour, palette.secondary);
    QCOMPARE(build(box, open).height, 280);
    open.isOpen = true;
    QCOMPARE(build(box, open).steeringSymbol, QStringLiteral("text.bubble.fill"));
    QCOMPARE(build(box, open).steeringColour, palette.accent);
    QCOMPARE(build(box, open).height, 340);
    QVERIFY(build(box, open).composerVisible);
}

// Text counts as visible if something is left after trimming. The no-break space is trimmed too,
// so a tab with one behind it leaves the button disabled.
void ResponseAssistantViewModelTest::submitNeedsVisibleText_data()
{
    QTest::addColumn<QString>("submission");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("empty draft, nothing highlighted") << "" << false;
    QTest::newRow("spaces and a newline") << "  \n" << false;
    QTest::newRow("tab and no-break space") << "\t\u00a0" << false;
    QTest::newRow("one character") << "x" << true;
    QTest::newRow("text inside spaces") << "  x \n" << true;
}

void ResponseAssistantViewModelTest::submitNeedsVisibleText()
{
    QFETCH(QString, submission);
    QFETCH(bool, enabled);
    StateBox box;
    Model::Composer composer;
    composer.isOpen = true;
    // Both fields get the same text, so a row holds whichever of them the model looks at.
    composer.draft = composer.submissionText = submission;
    QCOMPARE(build(box, composer).submitEnabled, enabled);
}

void ResponseAssistantViewModelTest::statusLine()
{
    StateBox box;
    Model::Composer composer;
    composer.isOpen = true;
    // Without a status the line shows the key hints. Its accessible name differs from them and
    // says what an added direction does.
    Model model = build(box, composer);
    QCOMPARE(model.statusText,
             QStringLiteral("Ctrl+Return to add · Ctrl+Shift+Return to save · Esc to close"));
    QCOMPARE(model.statusAccessibleName,
             QStringLiteral("Added direction is used on the next generation"));
    QCOMPARE(model.statusColour, palette.secondary);

    // A status replaces the hints and the accessible name alike, and the error flag turns the line
    // orange.
    composer.status = QStringLiteral("Start a recording to add steering to its thread.");
    composer.isError = true;
    model = build(box, composer);
    QCOMPARE(model.statusText, *composer.status);
    QCOMPARE(model.statusAccessibleName, *composer.status);
    QCOMPARE(model.statusColour, Model::orange);
}

// A row is 30 high, and the table has room for at least one and at most five: 3 matches give 90, 6
// still give 150. With no match one row of space remains.
void ResponseAssistantViewModelTest::presetTableHeight_data()
{
    QTest::addColumn<int>("matches");
    QTest::addColumn<int>("height");

    QTest::newRow("none") << 0 << 30;
    QTest::newRow("one") << 1 << 30;
    QTest::newRow("three") << 3 << 90;
    QTest::newRow("five") << 5 << 150;
    QTest::newRow("six") << 6 << 150;
    QTest::newRow("eight") << 8 << 150;
}

void ResponseAssistantViewModelTest::presetTableHeight()
{
    QFETCH(int, matches);
    QFETCH(int, height);
    StateBox box;
    Model::Composer composer;
    // The list must be reported as visible even in the row without matches, so its visibility does
    // not depend on the number of presets found.
    composer.isOpen = composer.isPresetListOpen = true;
    for (int i = 0; i < matches; ++i)
        composer.filteredPresets.append({QUuid::createUuid(), QString::number(i)});
    const Model model = build(box, composer);
    QCOMPARE(model.presetListHeight, height);
    QVERIFY(model.presetListVisible);
    QCOMPARE(model.presetBrowserSymbol, QStringLiteral("chevron.down"));
}

void ResponseAssistantViewModelTest::materialFill_data()
{
    QTest::addColumn<PanelMaterial>("material");
    QTest::addColumn<double>("opacity");
    QTest::addColumn<bool>("composited");
    QTest::addColumn<double>("alpha");

    QTest::newRow("regular at 0.5") << PanelMaterial::regular << 0.5 << true << 0.425;
    QTest::newRow("sheer") << PanelMaterial::sheer << 1.0 << true << 0.70;
    QTest::newRow("heavy") << PanelMaterial::heavy << 1.0 << true << 0.97;
    QTest::newRow("opacity 0") << PanelMaterial::heavy << 0.0 << true << 0.0;
    QTest::newRow("opacity above 1") << PanelMaterial::sheer << 3.0 << true << 0.70;
    QTest::newRow("no compositor") << PanelMaterial::sheer << 0.5 << false << 1.0;
}

void ResponseAssistantViewModelTest::materialFill()
{
    QFETCH(PanelMaterial, material);
    QFETCH(double, opacity);
    QFETCH(bool, composited);
    QFETCH(double, alpha);
    const RgbaColor fill = Model::materialFill(material, opacity, palette, composited);
    // QCOMPARE allows doubles a tolerance relative to their size, so 0.425 need not match to the
    // last bit, while the row for opacity 0 needs an exact zero.
    QCOMPARE(fill.alpha, alpha);
    QCOMPARE(fill.red, palette.window.red);
}

// The pane needs both the switch and a set of diagnostics. Diagnostics with no measurements in
// them are enough, since the pane has placeholders for them.
void ResponseAssistantViewModelTest::paneShowsOnlyWithDiagnostics()
{
    StateBox box;
    finish(box, 900);
    box.setShowDiagnostics(true);
    QVERIFY(!build(box).diagnostics);
    box.setLastDiagnostics(ResponseDiagnostics::empty());
    QVERIFY(build(box).diagnostics);
    box.setShowDiagnostics(false);
    QVERIFY(!build(box).diagnostics);
}

void ResponseAssistantViewModelTest::diagnosticRows()
{
    using Row = DiagnosticPaneModel::Row;
    const RgbaColor secondary = palette.secondary;

    // The four timing rows exist before anything is measured, with an ellipsis as their value.
    // Rows for tokens, reasoning and service appear once there is something to show, and so does
    // the cache figure.
    DiagnosticPaneModel pane = DiagnosticPaneModel::from(ResponseDiagnostics::empty(), secondary);
    QCOMPARE(pane.rows,
             (QList<Row> {{"Transcript prep", "…"},
                          {"Network prefill", "…"},
                          {"Time to first token", "…", true},
                          {"Total", "…"}}));
    QVERIFY(!pane.cache);

    ResponseDiagnostics measured;
    measured.transcriptMs = 12;
    measured.networkPrefillMs = 300;
    // Streaming lasts from the first token to the end: 2,000 - 800 = 1,200 ms. With 120 output
    // tokens that makes 100 tokens per second.
    measured.timeToFirstTokenMs = 800;
    measured.totalMs = 2000;
    measured.outputTokens = 120;
    // The input shown is the sum of fresh, read and created tokens: 100 + 900 + 0 = 1,000. The
    // cache share is the part that was read, 900 of 1,000, or 90%.
    measured.inputTokens = 100;
    measured.cacheReadTokens = 900;
    measured.cacheCreateTokens = 0;
    measured.reasoningTokens = 64;
    // A tier was requested but none reported yet, hence the note about awaiting confirmation in
    // the last row.
    measured.requestedServiceTier = QStringLiteral("priority");
    pane = DiagnosticPaneModel::from(measured, secondary);
    QCOMPARE(
        pane.rows,
        (QList<Row> {{"Transcript prep", "12 ms"},
                     {"Network prefill", "300 ms"},
                     {"Time to first token", "800 ms", true},
                     {"Total", "2000 ms"},
                     {"Streaming rate", "100 tokens/sec"},
                     {"Tokens", "1000 in / 120 out"},
                     {"Hidden reasoning", "64 tokens"},
                     {"OpenAI service", "priority requested → awaiting confirmation ⚠︎"}}));
    QCOMPARE(pane.cache->percent, QStringLiteral("90%"));
    QCOMPARE(pane.cache->health, QStringLiteral("warm"));
    QCOMPARE(pane.cache->colour, Model::green);

    // A reported "fast" is accepted as confirming the requested "priority", so the row gets a tick
    // and no warning.
    measured.actualServiceTier = QStringLiteral("fast");
    measured.outputTokens = 0;
    measured.cacheReadTokens = 0;
    pane = DiagnosticPaneModel::from(measured, secondary);
    QVERIFY(!pane.rows.contains(Row {"Streaming rate", "0 tokens/sec"}));
    // With no output tokens the streaming rate is left out, and the token row moves up to index 4,
    // right behind the four timings.
    QCOMPARE(pane.rows[4], (Row {"Tokens", "100 in / 0 out"}));
    QCOMPARE(pane.rows.back(), (Row {"OpenAI service", "fast ✓"}));
    // Nothing was read from the cache: 0 of 100 input tokens is 0%, which is cold. The figure is
    // still shown, because the counts are known.
    QCOMPARE(pane.cache->percent, QStringLiteral("0%"));
    QCOMPARE(pane.cache->health, QStringLiteral("cold"));
    QCOMPARE(pane.cache->colour, secondary);

    // The first token now arrives at the very end, so the streaming time is zero. The rate has no
    // divisor and its row must go, although 5 tokens were produced.
    measured.timeToFirstTokenMs = measured.totalMs;
    measured.outputTokens = 5;
    measured.inputTokens = measured.cacheReadTokens = measured.cacheCreateTokens = std::nullopt;
    // The reported tier is still "fast" from above. Without a requested tier the service row goes
    // all the same.
    measured.requestedServiceTier = std::nullopt;
    pane = DiagnosticPaneModel::from(measured, secondary);
    for (const Row &row : pane.rows) {
        QVERIFY(row.label != QStringLiteral("Streaming rate"));
        QVERIFY(row.label != QStringLiteral("Tokens"));
        QVERIFY(row.label != QStringLiteral("OpenAI service"));
    }
    QVERIFY(!pane.cache);
}

// Colours are compared as plain RgbaColor values, so the tests run on a QCoreApplication and need
// no window system.
QTEST_GUILESS_MAIN(ResponseAssistantViewModelTest)
#include "tst_ResponseAssistantViewModel.moc"
