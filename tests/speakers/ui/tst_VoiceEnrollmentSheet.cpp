#include "IsolatedHome.h"
#include "LogCapture.h"
#include "TinyModels.h"
#include "base/ManualClock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/speech/HubSpeechEngine.h"
#include "platform/speech/ModelHub.h"
#include "preferences/UserPreferences.h"
#include "speakers/VoiceEnrollmentController.h"
#include "speakers/ui/LevelMeter.h"
#include "speakers/ui/VoiceEnrollmentSheet.h"
#include "transcription/SortformerInstaller.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;
using Phase = VoiceEnrollmentSheetPhase;
using RecorderError = EnrollmentRecording::RecorderError;

namespace {

// Starting succeeds but the callbacks are dropped, so no level or error ever arrives, and stopping
// yields an empty take. Nothing from the recorder can disturb the phase a test has set.
class QuietRecorder : public EnrollmentRecording
{
public:
    Result<void, RecorderError> start(const std::optional<QString> &, Callbacks) override
    {
        return {};
    }
    Result<std::vector<float>, RecorderError> stop() override { return std::vector<float>(); }
    void cancel() override { }
};

// A controller whose phase the test sets.
class ShownController : public VoiceEnrollmentController
{
public:
    using VoiceEnrollmentController::setPhase;
    using VoiceEnrollmentController::VoiceEnrollmentController;
};

// Declaration order matters, since later members hold on to earlier ones: the isolated home comes
// before the defaults stored in it, and the controller before the sheet. Destruction runs
// backwards, so the sheet goes first.
struct Rig
{
    IsolatedHome home;
    UserDefaults defaults {home.configHome() + QStringLiteral("/defaults.json")};
    NotificationHub notifications;
    UserPreferences preferences {defaults, notifications};
    ManualClock clock;
    HubSpeechEngine engine {defaults, clock, TinyModels::speechFile(), TinyModels::diarizerFile()};
    SortformerInstaller installer {engine};
    QTemporaryDir folder;
    ShownController controller {
        {VoiceEnrollmentStore([this]() -> Result<QString, QString> { return folder.path(); }),
         installer, preferences, clock, [] { return true; }, std::make_unique<QuietRecorder>()}};
    int dismissals = 0;
    VoiceEnrollmentSheet sheet {controller, [this] { ++dismissals; }};

    // Runs once the members exist and before a test can press anything, so it is in place by the
    // time a download could be requested.
    Rig()
    {
        // A model download asked for by a button goes nowhere.
        defaults.setValue(ModelHub::baseURLKey, QStringLiteral("http://127.0.0.1:9"));
    }
    // Pressing Return in some phases starts a model download. It is cancelled here because a
    // destructor's body runs before the members the download uses are destroyed.
    ~Rig() { installer.cancel(); }

    // Shown first: showing refreshes the phase.
    void show(const Phase &phase)
    {
        // In the opposite order the refresh would replace the phase the test asked for.
        sheet.show();
        controller.setPhase(phase);
    }

    // Lists the buttons of the current phase only, with an asterisk after the default one:
    // "Cancel" and "Start recording*", for example. Comparing the whole list also catches a button
    // that should not be there.
    QStringList buttonTitles() const
    {
        QStringList titles;
        for (QPushButton *button : sheet.findChildren<QPushButton *>()) {
            // Visibility is judged relative to the sheet, so the answer does not depend on the
            // sheet itself being on screen.
            if (button->isVisibleTo(&sheet))
                titles << button->text() + (button->isDefault() ? QStringLiteral("*") : QString());
        }
        return titles;
    }

    QString label(const QString &name) const
    {
        const auto labels = sheet.findChildren<QLabel *>(name);
        for (QLabel *found : labels) {
            if (found->isVisibleTo(&sheet))
                return found->text();
        }
        return QStringLiteral("<none>");
    }

    QStringList texts() const
    {
        QStringList all;
        for (QLabel *found : sheet.findChildren<QLabel *>()) {
            if (found->isVisibleTo(&sheet))
                all << found->text();
        }
        return all;
    }

    // Returns the bar whether or not it is visible, and null when there is none.
    QProgressBar *bar(const QString &name) const { return sheet.findChild<QProgressBar *>(name); }
};

// Allows a difference of up to 23 in each channel, so slight rendering differences pass. The
// meter's green and orange are much further apart than that, with red at 52 against 255.
bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24
        && std::abs(a.blue() - b.blue()) < 24;
}

} // namespace

class tst_VoiceEnrollmentSheet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void introOffersTheTake_data()
    {
        QTest::addColumn<bool>("enrolled");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("intro");
        QTest::newRow("first enrollment")
            << false << QStringList {"Cancel", "Start recording*"}
            << QStringLiteral("Read the prompt aloud in your normal speaking voice for about 12 "
                              "seconds. Quenrow stores a short audio sample locally, then uses it "
                              "during meetings to label transcripts and route nudges correctly.");
        QTest::newRow("already enrolled")
            << true << QStringList {"Cancel", "Re-record*"}
            << QStringLiteral("You're already enrolled. Recording again will replace your "
                              "existing enrollment.");
    }

    void introOffersTheTake()
    {
        QFETCH(bool, enrolled);
        QFETCH(QStringList, buttons);
        QFETCH(QString, intro);
        Rig rig;
        rig.show(Phase::intro(enrolled));
        QCOMPARE(rig.buttonTitles(), buttons);
        QCOMPARE(rig.label(QStringLiteral("introText")), intro);
        const QStringList texts = rig.texts();
        // These three notes belong to the intro in both rows, whether or not the user is already
        // enrolled.
        for (const QString &info :
             {QStringLiteral("Stored locally in Quenrow's data folder. Never uploaded."),
              QStringLiteral(
                  "Speak in your normal meeting voice — not exaggerated, not whispered."),
              QStringLiteral("Revocable at any time from Settings.")})
            QVERIFY2(texts.contains(info), qPrintable(info));
    }

    void linuxTexts()
    {
        Rig rig;
        rig.show(Phase::needsSortformer());
        QCOMPARE(rig.buttonTitles(), (QStringList {"Close", "Download model*"}));
        const QString needs = rig.label(QStringLiteral("needsModelText"));
        QCOMPARE(
            needs,
            QStringLiteral("Voice enrollment uses the same on-device diarization model as the "
                           "monologue nudge, about **470 MB** from HuggingFace. Downloads once "
                           "and stays local — nothing about your voice leaves your computer."));
        // The Markdown shows the size in bold, not its asterisks.
        auto *label = rig.sheet.findChild<QLabel *>(QStringLiteral("needsModelText"));
        // text() returns the Markdown source, asterisks included, so the comparison above cannot
        // tell how it is rendered; the format can.
        QCOMPARE(label->textFormat(), Qt::MarkdownText);

        // The message is taken from the recorder's own error, so this covers both its wording and
        // the sheet passing it on unchanged.
        const QString noMicrophone =
            RecorderError {RecorderError::Kind::noInputDevice, 0, {}}.description();
        rig.controller.setPhase(Phase::failed(noMicrophone));
        QCOMPARE(rig.label(QStringLiteral("failureText")),
                 QStringLiteral("No microphone is available on this computer."));
        QCOMPARE(rig.label(QStringLiteral("heading")), QStringLiteral("Enrollment failed"));
        QCOMPARE(rig.buttonTitles(), (QStringList {"Close", "Try again*"}));
    }

    void installProgress_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<int>("bar");
        QTest::newRow("start") << 0.0 << QStringLiteral("0%") << 0;
        // The label cuts off and does not round, so 100% appears only when the download is
        // complete. The bar counts in thousandths and shows 995.
        QTest::newRow("0.995 is truncated") << 0.995 << QStringLiteral("99%") << 995;
        QTest::newRow("done") << 1.0 << QStringLiteral("100%") << 1000;
    }

    void installProgress()
    {
        QFETCH(double, fraction);
        QFETCH(QString, percent);
        QFETCH(int, bar);
        Rig rig;
        // Starts in the same phase with other values, which makes the next setPhase an update of a
        // page already on show.
        rig.show(Phase::installingSortformer(0.5, QStringLiteral("Preparing…")));
        // Kept to compare addresses after the update: a rebuilt page would have a different bar.
        QProgressBar *shown = rig.bar(QStringLiteral("installProgress"));
        rig.controller.setPhase(
            Phase::installingSortformer(fraction, QStringLiteral("Downloading 0 of 1 file")));
        // Updated in place, not rebuilt.
        QCOMPARE(rig.bar(QStringLiteral("installProgress")), shown);
        QCOMPARE(rig.label(QStringLiteral("percent")), percent);
        QCOMPARE(shown->value(), bar);
        QCOMPARE(rig.label(QStringLiteral("stepText")), QStringLiteral("Downloading 0 of 1 file"));
        QCOMPARE(rig.buttonTitles(), QStringList {"Cancel"});
    }

    void recordingTimer_data()
    {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<QString>("timer");
        QTest::addColumn<int>("bar");
        // The bar counts thousandths of the 12 seconds: 4.2 / 12 is 0.35, hence 350.
        QTest::newRow("4.2 s") << 4.2 << QStringLiteral("4.2 / 12 s") << 350;
        // 12.1 / 12 would be 1008, so the bar stops at its maximum of 1000 while the text still
        // shows the true time.
        QTest::newRow("past the end") << 12.1 << QStringLiteral("12.1 / 12 s") << 1000;
    }

    void recordingTimer()
    {
        QFETCH(double, elapsed);
        QFETCH(QString, timer);
        QFETCH(int, bar);
        Rig rig;
        rig.show(Phase::recording(0, 0));
        rig.controller.setPhase(Phase::recording(elapsed, 0.42f));
        QCOMPARE(rig.label(QStringLiteral("timer")), timer);
        QCOMPARE(rig.bar(QStringLiteral("recordingProgress"))->value(), bar);
        QCOMPARE(rig.sheet.findChild<LevelMeter *>()->level(), 0.42f);
        QCOMPARE(rig.label(QStringLiteral("prompt")), VoiceEnrollmentSheet::recordingPrompt);
        QCOMPARE(rig.buttonTitles(), QStringList {"Cancel"});
    }

    void levelMeterColours_data()
    {
        QTest::addColumn<float>("level");
        QTest::addColumn<int>("probeX");
        QTest::addColumn<QColor>("colour");
        const QColor green(0x34, 0xc7, 0x59);
        const QColor orange(0xff, 0x95, 0x00);
        // On a meter 200 wide, 0.7 fills up to 140 and 0.71 up to 142. Probing at 136 lies inside
        // both, so the two rows differ in colour alone and place the change just above 0.7.
        QTest::newRow("0.7 is green") << 0.7f << 136 << green;
        QTest::newRow("0.71 is orange") << 0.71f << 136 << orange;
        // A level above 1 is drawn as full, so a point 3 from the right edge is still coloured.
        QTest::newRow("above 1 fills the width") << 1.5f << 197 << orange;
        // 0.1 fills only 20 of 200, so the probe at 30 lands on the background. The invalid colour
        // stands for "neither green nor orange".
        QTest::newRow("a quiet one ends early") << 0.1f << 30 << QColor();
    }

    void levelMeterColours()
    {
        QFETCH(float, level);
        QFETCH(int, probeX);
        QFETCH(QColor, colour);
        LevelMeter meter;
        meter.resize(200, LevelMeter::Height);
        meter.setLevel(level);
        const QImage image = meter.grab().toImage();
        // On a high-density display the grabbed image has more pixels than the widget has units,
        // so the probe is scaled: 136 becomes 272 in an image 400 wide.
        const QColor seen = image.pixelColor(probeX * image.width() / 200, image.height() / 2);
        if (colour.isValid()) {
            QVERIFY2(near(seen, colour), qPrintable(seen.name()));
        } else {
            QVERIFY2(!near(seen, QColor(0x34, 0xc7, 0x59)) && !near(seen, QColor(0xff, 0x95, 0x00)),
                     qPrintable(seen.name()));
        }
    }

    // While the take is being analyzed there is no way out: no button, no Escape and no closing of
    // the window. Once it is saved, Escape works again and counts as one dismissal.
    void savingCannotBeDismissed()
    {
        Rig rig;
        rig.show(Phase::analyzing());
        QCOMPARE(rig.buttonTitles(), QStringList());
        QTest::keyClick(&rig.sheet, Qt::Key_Escape);
        // close() returns false when the widget refuses its close event.
        QVERIFY(!rig.sheet.close());
        QVERIFY(rig.sheet.isVisible());
        QCOMPARE(rig.dismissals, 0);

        rig.controller.setPhase(Phase::saved());
        QCOMPARE(rig.buttonTitles(), QStringList {"Done*"});
        QTest::keyClick(&rig.sheet, Qt::Key_Escape);
        QVERIFY(!rig.sheet.isVisible());
        QCOMPARE(rig.dismissals, 1);
    }

    void returnPressesTheDefaultButton_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<bool>("dismissed");
        // An empty string in this column means that the controller must log nothing at all.
        const QString start = QStringLiteral("VoiceEnrollmentController.start");
        const QString download = QStringLiteral("VoiceEnrollmentController.downloadSortformer");
        QTest::newRow("intro") << Phase::intro(false) << start << false;
        QTest::newRow("needsSortformer") << Phase::needsSortformer() << download << false;
        QTest::newRow("sortformerInstallFailed")
            << Phase::sortformerInstallFailed(QStringLiteral("offline")) << download << false;
        QTest::newRow("failed") << Phase::failed(QStringLiteral("too short")) << start << false;
        // Done closes the sheet without going through the controller, so the row expects a
        // dismissal but no log line.
        QTest::newRow("saved") << Phase::saved() << QString() << true;
        QTest::newRow("installingSortformer")
            << Phase::installingSortformer(0.3, QStringLiteral("Downloading 0 of 1 file"))
            << QString() << false;
        // This phase and the two after it have no default button, so Return must neither act nor
        // close the sheet.
        QTest::newRow("countdown") << Phase::countdown(2) << QString() << false;
        QTest::newRow("recording") << Phase::recording(3, 0.2f) << QString() << false;
        QTest::newRow("analyzing") << Phase::analyzing() << QString() << false;
    }

    void returnPressesTheDefaultButton()
    {
        QFETCH(Phase, phase);
        QFETCH(QString, logged);
        QFETCH(bool, dismissed);
        Rig rig;
        rig.show(phase);
        // Capturing starts only after the sheet is shown, so lines logged by the refresh do not
        // count. The rows that expect silence rely on this.
        LogCapture log;
        QTest::keyClick(&rig.sheet, Qt::Key_Return);
        const QStringList lines = log.messages(QStringLiteral("VoiceEnrollmentController"));
        if (logged.isEmpty())
            QCOMPARE(lines, QStringList());
        else
            QVERIFY2(lines.contains(logged), qPrintable(lines.join(u'|')));
        QCOMPARE(rig.dismissals, dismissed ? 1 : 0);
        QCOMPARE(rig.sheet.isVisible(), !dismissed);
    }
};

// A full widget application is needed here, since the sheet and the meter are really shown or
// drawn.
QTEST_MAIN(tst_VoiceEnrollmentSheet)
#include "tst_VoiceEnrollmentSheet.moc"
