#include "settings/AssistantPaneTexts.h"
#include "settings/ContextAuthoringGuide.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace quenrow;
using KeyState = AssistantPaneTexts::KeyState;
using Slider = AssistantPaneTexts::Slider;
using Status = ResponseAssistantKeychain::Status;
using Provider = ResponseAssistantProvider;

Q_DECLARE_METATYPE(quenrow::AssistantPaneTexts::KeyState)
Q_DECLARE_METATYPE(quenrow::AssistantPaneTexts::Slider)
Q_DECLARE_METATYPE(quenrow::ResponseAssistantKeychain::Status)
Q_DECLARE_METATYPE(quenrow::ResponseAssistantProvider)
Q_DECLARE_METATYPE(quenrow::ResponseEffort)

namespace {

const QString opusNote = QStringLiteral("Deepest reasoning. Requires the Fast Mode entitlement on "
                                        "your Anthropic org for competitive latency.");
const QString haikuNote =
    QStringLiteral("200K context (not 1M). May refuse more often on sensitive prompts.");
const QString solNote =
    QStringLiteral("Frontier quality. Fast mode uses OpenAI Priority processing and does not "
                   "require a separate waitlist entitlement.");
const QString onlyOpus =
    QStringLiteral("Only available on Claude Opus 5. Switch models above to enable.");
const QString opusLane = QStringLiteral(
    "Uses Claude Opus 5's fast lane. Requires Anthropic Fast Mode access on your organization.");
const QString priority =
    QStringLiteral("Uses OpenAI Priority processing (`service_tier: priority`). No separate "
                   "waitlist entitlement; normal API billing and rate limits apply.");

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("# guide\n");
}

} // namespace

class TestAssistantPaneTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keyRowFollowsTheKeyringsAnswer_data()
    {
        QTest::addColumn<Status>("status");
        QTest::addColumn<bool>("reading");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("clear");
        const QString set = QStringLiteral("Set\u2026");
        const QString replace = QStringLiteral("Replace\u2026");
        QTest::newRow("stored") << Status::keyStored << false << QStringLiteral("Set") << replace
                                << true;
        // A re-read after a save does not hide what is known.
        QTest::newRow("stored, confirming")
            << Status::keyStored << true << QStringLiteral("Set") << replace << true;
        QTest::newRow("none") << Status::noKey << false << QStringLiteral("Not set") << set
                              << false;
        QTest::newRow("none, confirming")
            << Status::noKey << true << QStringLiteral("Not set") << set << false;
        QTest::newRow("first read")
            << Status::unavailable << true << QStringLiteral("Checking\u2026") << set << false;
        QTest::newRow("no keyring") << Status::unavailable << false
                                    << QStringLiteral("Keyring unavailable") << set << false;
    }

    void keyRowFollowsTheKeyringsAnswer()
    {
        QFETCH(Status, status);
        QFETCH(bool, reading);
        const KeyState state = AssistantPaneTexts::keyState(status, reading);
        QTEST(AssistantPaneTexts::keyStatus(state), "text");
        QTEST(AssistantPaneTexts::keyButton(state), "button");
        QTEST(AssistantPaneTexts::offersClear(state), "clear");
    }

    void keyTextsNameTheProvider()
    {
        QCOMPARE(AssistantPaneTexts::keySection(Provider::anthropic),
                 QStringLiteral("Anthropic API key"));
        QCOMPARE(AssistantPaneTexts::keySection(Provider::openAI),
                 QStringLiteral("OpenAI API key"));
        QCOMPARE(AssistantPaneTexts::keyCaption(Provider::anthropic),
                 QStringLiteral("Stored in your system keyring. Get a key at "
                                "https://console.anthropic.com/."));
        QCOMPARE(AssistantPaneTexts::keyCaption(Provider::openAI),
                 QStringLiteral("Stored in your system keyring. Get a key at "
                                "https://platform.openai.com/api-keys."));
        QCOMPARE(AssistantPaneTexts::sheetCaption(Provider::anthropic),
                 QStringLiteral("Paste your `sk-ant-\u2026` key. Stored in your system keyring. "
                                "Never logged."));
        QCOMPARE(AssistantPaneTexts::sheetCaption(Provider::openAI),
                 QStringLiteral("Paste your `sk-\u2026` OpenAI key. Stored in your system "
                                "keyring. Never logged."));
        QCOMPARE(AssistantPaneTexts::keyPlaceholder(Provider::anthropic),
                 QStringLiteral("sk-ant-\u2026"));
        QCOMPARE(AssistantPaneTexts::keyPlaceholder(Provider::openAI), QStringLiteral("sk-\u2026"));
    }

    void modelsResolveAndGateFastMode_data()
    {
        QTest::addColumn<Provider>("provider");
        QTest::addColumn<QString>("anthropic");
        QTest::addColumn<QString>("openAI");
        QTest::addColumn<QString>("note"); // empty: none
        QTest::addColumn<bool>("fast");
        QTest::addColumn<QString>("caption");
        const QString sol = QStringLiteral("gpt-5.6-sol");
        QTest::newRow("opus") << Provider::anthropic << QStringLiteral("claude-opus-5") << sol
                              << opusNote << true << opusLane;
        QTest::newRow("sonnet, no note") << Provider::anthropic << QStringLiteral("claude-sonnet-5")
                                         << sol << QString() << false << onlyOpus;
        QTest::newRow("haiku") << Provider::anthropic << QStringLiteral("claude-haiku-4-5") << sol
                               << haikuNote << false << onlyOpus;
        QTest::newRow("unknown anthropic id is sonnet")
            << Provider::anthropic << QStringLiteral("claude-opus-5 ") << sol << QString() << false
            << onlyOpus;
        QTest::newRow("empty anthropic id is sonnet")
            << Provider::anthropic << QString() << sol << QString() << false << onlyOpus;
        QTest::newRow("openai ignores the anthropic model")
            << Provider::openAI << QStringLiteral("claude-haiku-4-5") << sol << solNote << true
            << priority;
        QTest::newRow("unknown openai id is sol")
            << Provider::openAI << QStringLiteral("claude-opus-5") << QStringLiteral("GPT-5.6-SOL")
            << solNote << true << priority;
        QTest::newRow("luna") << Provider::openAI << QString() << QStringLiteral("gpt-5.6-luna")
                              << restrictionsNote(OpenAIResponseAssistantModel::luna) << true
                              << priority;
    }

    void modelsResolveAndGateFastMode()
    {
        QFETCH(Provider, provider);
        QFETCH(QString, anthropic);
        QFETCH(QString, openAI);
        QFETCH(QString, note);
        const std::optional<QString> shown =
            AssistantPaneTexts::modelNote(provider, anthropic, openAI);
        QCOMPARE(shown.value_or(QString()), note);
        QCOMPARE(shown.has_value(), !note.isEmpty());
        QTEST(AssistantPaneTexts::fastModeAvailable(provider, anthropic), "fast");
        QTEST(AssistantPaneTexts::fastModeCaption(provider, anthropic), "caption");
    }

    void slidersStoreWholeStepsInsideTheirRange_data()
    {
        QTest::addColumn<Slider>("slider");
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("stored");
        QTest::newRow("window, below") << Slider::transcriptWindowMinutes << 0.0 << qint64(1);
        QTest::newRow("window, lowest") << Slider::transcriptWindowMinutes << 1.0 << qint64(1);
        QTest::newRow("window, half up") << Slider::transcriptWindowMinutes << 12.5 << qint64(13);
        QTest::newRow("window, highest") << Slider::transcriptWindowMinutes << 75.0 << qint64(75);
        QTest::newRow("window, above") << Slider::transcriptWindowMinutes << 76.0 << qint64(75);
        QTest::newRow("width, below") << Slider::panelWidth << 180.0 << qint64(200);
        QTest::newRow("width, lowest") << Slider::panelWidth << 200.0 << qint64(200);
        QTest::newRow("width, half step up") << Slider::panelWidth << 230.0 << qint64(240);
        QTest::newRow("width, under half") << Slider::panelWidth << 229.9 << qint64(220);
        QTest::newRow("width, highest") << Slider::panelWidth << 800.0 << qint64(800);
        QTest::newRow("width, above") << Slider::panelWidth << 830.0 << qint64(800);
        QTest::newRow("font, lowest") << Slider::fontSize << 12.0 << qint64(12);
        QTest::newRow("font, highest") << Slider::fontSize << 28.0 << qint64(28);
        QTest::newRow("font, above") << Slider::fontSize << 40.0 << qint64(28);
    }

    void slidersStoreWholeStepsInsideTheirRange()
    {
        QFETCH(Slider, slider);
        QFETCH(double, value);
        QTEST(AssistantPaneTexts::sliderWrite(slider, value), "stored");
    }

    void profileTexts()
    {
        QCOMPARE(AssistantPaneTexts::unavailableProfile(QStringLiteral("interview")), std::nullopt);
        QCOMPARE(AssistantPaneTexts::unavailableProfile(QStringLiteral("interview-v2")),
                 std::nullopt);
        QCOMPARE(AssistantPaneTexts::unavailableProfile(QStringLiteral("Interview")),
                 QStringLiteral("Unavailable profile (Interview)"));
        QCOMPARE(AssistantPaneTexts::unavailableProfile(QString()),
                 QStringLiteral("Unavailable profile ()"));

        QVERIFY(AssistantPaneTexts::versionCaption(QStringLiteral("interview-v2"))
                    .startsWith(QStringLiteral("V2 uses context")));
        QVERIFY(AssistantPaneTexts::versionCaption(QStringLiteral("interview"))
                    .startsWith(QStringLiteral("V1 includes")));

        QCOMPARE(AssistantPaneTexts::recordingLine(std::nullopt, QStringLiteral("bogus")),
                 QStringLiteral("Next recording: Interview Assistant v1"));
        QCOMPARE(AssistantPaneTexts::recordingLine(QStringLiteral("interview"),
                                                   QStringLiteral("interview-v2")),
                 QStringLiteral("Current recording: Interview Assistant v1 \u00b7 Next recording: "
                                "Interview Assistant v2"));
        // A bound id that is no built-in profile names the first one, as the engine resolves it.
        QCOMPARE(
            AssistantPaneTexts::recordingLine(QStringLiteral("gone"), QStringLiteral("interview")),
            QStringLiteral("Current recording: Interview Assistant v1 \u00b7 Next recording: "
                           "Interview Assistant v1"));
    }

    void valueLabels()
    {
        QCOMPARE(AssistantPaneTexts::minutesLabel(75), QStringLiteral("75 min"));
        QCOMPARE(AssistantPaneTexts::pointsLabel(1000), QStringLiteral("1000 pt"));
        QCOMPARE(AssistantPaneTexts::pointsAccessibleValue(17), QStringLiteral("17 points"));
        QCOMPARE(AssistantPaneTexts::fontSizeResetHelp,
                 QStringLiteral("Reset to the default 17 points"));
    }

    void effortTextsSayWhatGoesOnTheWire_data()
    {
        QTest::addColumn<Provider>("provider");
        QTest::addColumn<ResponseEffort>("effort");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("fastMode");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("caption");
        const QString sol = QStringLiteral("gpt-5.6-sol");
        const QString astra = QStringLiteral("gpt-6-astra");
        // The OpenAI model never changes the Anthropic texts.
        QTest::newRow("anthropic fastest")
            << Provider::anthropic << ResponseEffort::fastest << astra << true
            << QStringLiteral("~3s TTFT")
            << QStringLiteral("thinking: `disabled` \u00b7 effort: `low` \u00b7 ~3s TTFT");
        QTest::newRow("anthropic faster")
            << Provider::anthropic << ResponseEffort::faster << sol << false
            << QStringLiteral("~5s TTFT")
            << QStringLiteral("thinking: `disabled` \u00b7 effort: `medium` \u00b7 ~5s TTFT");
        QTest::newRow("anthropic fast")
            << Provider::anthropic << ResponseEffort::fast << sol << false
            << QStringLiteral("~6s TTFT")
            << QStringLiteral("thinking: `disabled` \u00b7 effort: `high` \u00b7 ~6s TTFT");
        // Adaptive tiers still name thinking as disabled.
        QTest::newRow("anthropic balanced")
            << Provider::anthropic << ResponseEffort::balanced << sol << false
            << QStringLiteral("~5s TTFT")
            << QStringLiteral("thinking: `disabled` (temp override, beta.88) \u00b7 effort: "
                              "`medium` \u00b7 ~5s TTFT");
        QTest::newRow("anthropic thorough")
            << Provider::anthropic << ResponseEffort::thorough << sol << false
            << QStringLiteral("~6s TTFT")
            << QStringLiteral("thinking: `disabled` (temp override, beta.88) \u00b7 effort: "
                              "`high` \u00b7 ~6s TTFT");
        QTest::newRow("astra lifts none to low")
            << Provider::openAI << ResponseEffort::fastest << astra << false
            << QStringLiteral("reasoning: low")
            << QStringLiteral("reasoning.effort: `low` \u00b7 Fast mode: `default`");
        QTest::newRow("fast mode is priority")
            << Provider::openAI << ResponseEffort::fastest << astra << true
            << QStringLiteral("reasoning: low")
            << QStringLiteral("reasoning.effort: `low` \u00b7 Fast mode: `priority`");
        QTest::newRow("sol keeps none")
            << Provider::openAI << ResponseEffort::fastest << sol << false
            << QStringLiteral("reasoning: none")
            << QStringLiteral("reasoning.effort: `none` \u00b7 Fast mode: `default`");
        QTest::newRow("unknown id: the base value")
            << Provider::openAI << ResponseEffort::fastest << QStringLiteral("GPT-6-ASTRA") << false
            << QStringLiteral("reasoning: none")
            << QStringLiteral("reasoning.effort: `none` \u00b7 Fast mode: `default`");
        QTest::newRow("thorough on luna")
            << Provider::openAI << ResponseEffort::thorough << QStringLiteral("gpt-5.6-luna")
            << true << QStringLiteral("reasoning: xhigh")
            << QStringLiteral("reasoning.effort: `xhigh` \u00b7 Fast mode: `priority`");
    }

    void effortTextsSayWhatGoesOnTheWire()
    {
        QFETCH(Provider, provider);
        QFETCH(ResponseEffort, effort);
        QFETCH(QString, model);
        QFETCH(bool, fastMode);
        QTEST(AssistantPaneTexts::effortHint(provider, effort, model), "hint");
        QTEST(AssistantPaneTexts::effortCaption(provider, effort, model, fastMode), "caption");
    }

    void doubleClickNeedsOpenAIAndAnOfferedModel_data()
    {
        QTest::addColumn<Provider>("provider");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("available");
        QTest::newRow("sol") << Provider::openAI << QStringLiteral("gpt-5.6-sol") << true;
        QTest::newRow("astra") << Provider::openAI << QStringLiteral("gpt-6-astra") << true;
        QTest::newRow("luna") << Provider::openAI << QStringLiteral("gpt-5.6-luna") << true;
        QTest::newRow("anthropic") << Provider::anthropic << QStringLiteral("gpt-6-astra") << false;
        QTest::newRow("unknown id") << Provider::openAI << QStringLiteral("gpt-4o") << false;
        QTest::newRow("empty id") << Provider::openAI << QString() << false;
        QTest::newRow("blank around")
            << Provider::openAI << QStringLiteral(" gpt-6-astra") << false;
        QTest::newRow("other case") << Provider::openAI << QStringLiteral("GPT-5.6-SOL") << false;
    }

    void doubleClickNeedsOpenAIAndAnOfferedModel()
    {
        QFETCH(Provider, provider);
        QFETCH(QString, model);
        QFETCH(bool, available);
        QCOMPARE(AssistantPaneTexts::doubleClickAvailable(provider, model), available);
        QCOMPARE(AssistantPaneTexts::doubleClickCaption(available).startsWith(
                     QStringLiteral("Available with OpenAI models.")),
                 !available);
        QVERIFY(!AssistantPaneTexts::doubleClickEffortEnabled(available, false));
        QCOMPARE(AssistantPaneTexts::doubleClickEffortEnabled(available, true), available);
    }

    void wordSlidersKeepTheMaximumAtTheMinimum()
    {
        using Range = AssistantPaneTexts::WordRange;
        // Raising the minimum past the maximum takes it along.
        QCOMPARE(AssistantPaneTexts::wordMinWrite(25, {20, 20}), (Range {25, 25}));
        // Dragging the maximum below the minimum leaves it there.
        QCOMPARE(AssistantPaneTexts::wordMaxWrite(12, {25, 25}), 25);
        QCOMPARE(AssistantPaneTexts::wordMaxWrite(10, {30, 40}), 30);
        // Lowering the minimum never lowers the maximum, even one stored out of range.
        QCOMPARE(AssistantPaneTexts::wordMinWrite(8, {30, 40}), (Range {8, 40}));
        QCOMPARE(AssistantPaneTexts::wordMinWrite(8, {30, 55}), (Range {8, 55}));
        // Whole numbers, halves away from zero.
        QCOMPARE(AssistantPaneTexts::wordMinWrite(12.5, {8, 10}), (Range {13, 13}));
        QCOMPARE(AssistantPaneTexts::wordMaxWrite(39.4, {8, 10}), 39);
        QCOMPARE(AssistantPaneTexts::countLabel(35), QStringLiteral("35"));
    }

    void opacityMovesInTwentieths()
    {
        QCOMPARE(AssistantPaneTexts::opacityLabel(0.85), QStringLiteral("85%"));
        QCOMPARE(AssistantPaneTexts::opacityLabel(0.5), QStringLiteral("50%"));
        QCOMPARE(AssistantPaneTexts::opacityLabel(1.0), QStringLiteral("100%"));
        // A value stored elsewhere shows as it is.
        QCOMPARE(AssistantPaneTexts::opacityLabel(0.87), QStringLiteral("87%"));
        QCOMPARE(AssistantPaneTexts::opacityPosition(0.85), 17);
        QCOMPARE(AssistantPaneTexts::opacityPosition(0.87), 17);
        QCOMPARE(AssistantPaneTexts::opacityPosition(0.2), 10);
        QCOMPARE(AssistantPaneTexts::opacityPosition(3.0), 20);
        QCOMPARE(AssistantPaneTexts::opacityPosition(qQNaN()), 20);
        // Every position stores a whole number of twentieths inside 0.5...1.0.
        for (int position = 9; position <= 21; ++position) {
            const double stored = AssistantPaneTexts::opacityWrite(position);
            QVERIFY2(stored >= 0.5 && stored <= 1.0, qPrintable(QString::number(stored)));
            QCOMPARE(stored * 20, std::round(stored * 20));
            QCOMPARE(AssistantPaneTexts::opacityPosition(stored), std::clamp(position, 10, 20));
        }
        QCOMPARE(AssistantPaneTexts::opacityWrite(17), 0.85);
    }

    void sharedInstructionsNameTheResolvedProfile()
    {
        QCOMPARE(AssistantPaneTexts::sharedInstructionsSection(QStringLiteral("interview-v2")),
                 QStringLiteral("Shared instructions: Interview Assistant v2"));
        QCOMPARE(AssistantPaneTexts::sharedInstructionsSection(QStringLiteral("bogus")),
                 QStringLiteral("Shared instructions: Interview Assistant v1"));
    }

    void shortcutRowsAreTheNineInTheirOrder()
    {
        QCOMPARE(AssistantPaneTexts::shortcutNames(),
                 QStringList({QStringLiteral("responseAssistantTrigger"),
                              QStringLiteral("responseAssistantSecondaryAction"),
                              QStringLiteral("responseAssistantTertiaryAction"),
                              QStringLiteral("responseAssistantPreviousGeneration"),
                              QStringLiteral("responseAssistantNextGeneration"),
                              QStringLiteral("responseAssistantScrollUp"),
                              QStringLiteral("responseAssistantScrollDown"),
                              QStringLiteral("responseAssistantSteering"),
                              QStringLiteral("responseAssistantCollapse")}));
        QCOMPARE(AssistantPaneTexts::shortcutRows().constLast().title,
                 QStringLiteral("Collapse panel (Esc also works when panel is focused)"));
    }

    void guideIsTakenFromTheFirstFolderThatHasIt()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString first = root.filePath(QStringLiteral("first"));
        const QString second = root.filePath(QStringLiteral("second"));
        const QString third = root.filePath(QStringLiteral("third"));
        QCOMPARE(ContextAuthoringGuide::find({first, second, third}), std::nullopt);

        // A folder named like the guide is not the guide.
        QVERIFY(QDir().mkpath(first + QStringLiteral("/AGENTS.md")));
        touch(third + QStringLiteral("/AGENTS.md"));
        touch(second + QStringLiteral("/agents.md"));
        QCOMPARE(ContextAuthoringGuide::find({first, second, third}),
                 third + QStringLiteral("/AGENTS.md"));
        touch(second + QStringLiteral("/AGENTS.md"));
        QCOMPARE(ContextAuthoringGuide::find({first, second, third}),
                 second + QStringLiteral("/AGENTS.md"));
        QCOMPARE(ContextAuthoringGuide::find({}), std::nullopt);
    }

    void guideIsLookedForInTheDataFoldersFirst()
    {
        QTemporaryDir root;
        qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("home")).toUtf8());
        qputenv("XDG_DATA_DIRS",
                (root.filePath(QStringLiteral("a")) + u':' + root.filePath(QStringLiteral("b")))
                    .toUtf8());
        const QStringList folders = ContextAuthoringGuide::searchFolders();
        const QString tail = QStringLiteral("/org.quenrow.Quenrow/ContextAuthoring");
        QCOMPARE(folders.mid(0, 3),
                 QStringList({root.filePath(QStringLiteral("home")) + tail,
                              root.filePath(QStringLiteral("a")) + tail,
                              root.filePath(QStringLiteral("b")) + tail}));
        QCOMPARE(folders.value(3),
                 QDir::cleanPath(QCoreApplication::applicationDirPath()
                                 + QStringLiteral("/../share") + tail));
        // This program runs from the build tree: the source tree's copy comes last,
        // and it holds the guide.
        QCOMPARE(folders.size(), 5);
        QVERIFY(folders.last().endsWith(QStringLiteral("/resources/ContextAuthoring")));
        QCOMPARE(ContextAuthoringGuide::find(), folders.last() + QStringLiteral("/AGENTS.md"));
    }
};

QTEST_GUILESS_MAIN(TestAssistantPaneTexts)
#include "tst_AssistantPaneTexts.moc"
