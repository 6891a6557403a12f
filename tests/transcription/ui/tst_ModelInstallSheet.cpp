/*
 * Drives the model installation sheet and its window as a user would, with clicks and the Return
 * key, against a local test hub that serves tiny models. The fixture points the engine at that hub
 * through the stored base URL, and both installers share the engine. Tests then watch the sheet's
 * phase, its visible buttons and labels, and the values passed to the dismiss callback. Downloads
 * run on the event loop, so results that take time are awaited with the QTRY macros.
 */
#include "IsolatedHome.h"
#include "TestModelHub.h"
#include "TinyModels.h"
#include "base/ManualClock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/speech/HubSpeechEngine.h"
#include "platform/speech/ModelHub.h"
#include "transcription/ParakeetInstaller.h"
#include "transcription/SortformerInstaller.h"
#include "transcription/ui/ModelInstallSheet.h"
#include "transcription/ui/ModelInstallWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;
using Kind = ModelInstallPhase::Kind;
using Model = ModelInstallPhase::Model;

namespace {

// Tests declare it before their sheet or window, which is therefore destroyed first and never
// outlives the installers it refers to.
struct Fixture
{
    IsolatedHome home;
    TestModelHub hub;
    UserDefaults defaults {home.configHome() + QStringLiteral("/defaults.json")};
    ManualClock clock;
    HubSpeechEngine engine {defaults, clock, TinyModels::speechFile(), TinyModels::diarizerFile()};
    ParakeetInstaller parakeet {engine};
    SortformerInstaller sortformer {engine};

    // The files and the behaviour are set before the hub starts, and its address is stored last.
    // The behaviour can slow the downloads down so that a test can step in halfway.
    explicit Fixture(TestModelHub::Behaviour behaviour = TestModelHub::Behaviour::normal)
    {
        TinyModels::serveOn(hub);
        hub.setBehaviour(behaviour);
        hub.start();
        defaults.setValue(ModelHub::baseURLKey, hub.baseURL());
    }

    // Lets every install end before the installers go.
    ~Fixture() { QTRY_VERIFY(!parakeet.hasRunningDownload() && !sortformer.hasRunningDownload()); }
};

// Lists only what the current phase offers. isVisibleTo asks whether a button would show if the
// sheet did, so this also works on a sheet that was never shown.
QStringList buttonTitles(const QWidget *sheet)
{
    QStringList titles;
    for (const auto *button : sheet->findChildren<QPushButton *>()) {
        if (button->isVisibleTo(sheet))
            titles << button->text();
    }
    return titles;
}

// Returns null if no visible button has this title. Callers click the result directly, so the
// title must be on offer in the current phase.
QPushButton *button(const QWidget *sheet, const QString &title)
{
    for (auto *candidate : sheet->findChildren<QPushButton *>()) {
        if (candidate->isVisibleTo(sheet) && candidate->text() == title)
            return candidate;
    }
    return nullptr;
}

// Several labels may share the name; the first visible one counts. An empty string means that none
// is visible.
QString labelText(const QWidget *sheet, const QString &name)
{
    for (const auto *label : sheet->findChildren<QLabel *>(name)) {
        if (label->isVisibleTo(sheet))
            return label->text();
    }
    return {};
}

// The key goes to the sheet and not to a button, so what happens depends on the action the sheet
// gives Return in its current phase.
void pressReturn(QWidget *sheet)
{
    QTest::keyClick(sheet, Qt::Key_Return);
}

} // namespace

class ModelInstallSheetTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void downloadAndInstallWalksThroughEveryPhase();
    void cancelStopsBothInstallersThenDismisses();
    void closeButtonKeepsTheWindowAndItsPhase();
    void introTextFollowsTheRequirement();
};

// Runs a whole installation with the keyboard alone and records each distinct step on the way.
void ModelInstallSheetTest::downloadAndInstallWalksThroughEveryPhase()
{
    Fixture f;
    QList<bool> dismissals;
    // The host name passed here is not where the files come from: the engine takes its address
    // from the fixture's defaults.
    ModelInstallSheet sheet(
        f.parakeet, f.sortformer, true, [&dismissals](bool value) { dismissals << value; },
        QStringLiteral("huggingface.co"));
    sheet.show();
    QCOMPARE(sheet.currentPhase().kind, Kind::intro);
    QCOMPARE(buttonTitles(&sheet), QStringList({"Not now", "Download and install"}));

    // Each phase as the user sees it, with the buttons on offer and what Return does.
    QStringList seen;
    // Runs on every state change of either installer, after the sheet has been built. A phase
    // without a case is recorded as "other" and so fails the comparison at the end.
    auto record = [&] {
        const ModelInstallPhase phase = sheet.currentPhase();
        QString entry;
        switch (phase.kind) {
        case Kind::downloading:
            entry = labelText(&sheet, QStringLiteral("modelTitle"));
            break;
        case Kind::transitioning:
            entry = labelText(&sheet, QStringLiteral("transitioningText"));
            break;
        case Kind::installed:
            entry = labelText(&sheet, QStringLiteral("installedText"));
            break;
        default:
            entry = QStringLiteral("other");
        }
        entry += QStringLiteral(" [") + buttonTitles(&sheet).join(QStringLiteral(", ")) + u']';
        // Repeated progress reports of one phase collapse into one entry, but a phase that came
        // back later would be added again and noticed.
        if (seen.isEmpty() || seen.last() != entry)
            seen << entry;
        if (phase.isBlocking())
            pressReturn(&sheet); // does nothing here
    };
    connect(&f.parakeet, &ModelInstaller::stateChanged, &sheet, record);
    connect(&f.sortformer, &ModelInstaller::stateChanged, &sheet, record);

    pressReturn(&sheet); // "Download and install"
    QTRY_COMPARE(sheet.currentPhase().kind, Kind::installed);
    // Checked separately because a failure here prints the whole list, while QCOMPARE reports only
    // the first difference.
    QVERIFY2(seen.size() == 4, qPrintable(seen.join(u'\n')));
    QCOMPARE(seen,
             QStringList({"Transcription model [Cancel]",
                          "Preparing speaker-diarization download… [Cancel]",
                          "Speaker-diarization model [Cancel]",
                          "Installed. Recording is ready. [Continue]"}));
    // Return was pressed during the blocking phases too. No dismissal so far shows that it reached
    // neither Cancel nor Continue.
    QVERIFY(dismissals.isEmpty());

    pressReturn(&sheet); // "Continue"
    QCOMPARE(dismissals, QList<bool>({true}));
}

void ModelInstallSheetTest::cancelStopsBothInstallersThenDismisses()
{
    Fixture f(TestModelHub::Behaviour::slow);
    // Starts as true, so the check below fails if the callback never runs.
    bool parakeetRunningAtDismiss = true;
    QList<bool> dismissals;
    ModelInstallSheet sheet(
        f.parakeet, f.sortformer, true,
        [&](bool value) {
            parakeetRunningAtDismiss = f.parakeet.hasRunningDownload();
            dismissals << value;
        },
        QStringLiteral("huggingface.co"));
    sheet.show();
    button(&sheet, QStringLiteral("Download and install"))->click();
    // Waits until the hub is sending a file, so that Cancel interrupts a real transfer and not
    // just its preparation.
    QTRY_VERIFY(f.hub.bodiesStarted() > 0);
    QCOMPARE(sheet.currentPhase().kind, Kind::downloading);
    QCOMPARE(labelText(&sheet, QStringLiteral("downloadingNote")),
             QStringLiteral("Leave this window open. Recording starts when you press Continue "
                            "once every model has installed."));

    button(&sheet, QStringLiteral("Cancel"))->click();
    // Checked without waiting: the dismissal comes during the click itself, and by then the
    // download no longer counts as running. The installer's state may follow a little later, hence
    // the QTRY below.
    QCOMPARE(dismissals, QList<bool>({false}));
    QVERIFY(!parakeetRunningAtDismiss);
    QTRY_COMPARE(f.parakeet.state(), ModelInstallState::notInstalled());
    // The cancelled start task never goes on to the diarizer.
    QCOMPARE(f.sortformer.state(), ModelInstallState::notInstalled());
    QVERIFY(!f.sortformer.hasRunningDownload());
    QVERIFY(!f.hub.log().join(u'\n').contains(u"diar_streaming"));
}

// The title bar only hides the window and keeps its sheet and phase, whereas the sheet's own Close
// button ends it, and the next present builds a new one.
void ModelInstallSheetTest::closeButtonKeepsTheWindowAndItsPhase()
{
    Fixture f;
    // Replaces the address set by the fixture. Names under .invalid never resolve, so the download
    // is sure to fail without the test hub.
    f.defaults.setValue(ModelHub::baseURLKey, QStringLiteral("http://hub.invalid"));
    ModelInstallWindow host(
        f.parakeet, f.sortformer, [] { return false; }, [&f] { return f.engine.hubHostName(); });
    QList<bool> dismissals;
    host.onDismiss = [&dismissals](bool installed) { dismissals << installed; };
    int closes = 0;
    host.onClosed = [&closes] { ++closes; };
    host.present();
    QWidget *window = host.window();
    QCOMPARE(window->windowTitle(), QStringLiteral("Install transcription model"));
    QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(window->width(), 480);
    ModelInstallSheet *sheet = host.sheet();
    button(sheet, QStringLiteral("Download and install"))->click();
    QTRY_COMPARE(sheet->currentPhase().kind, Kind::failed);
    QVERIFY(labelText(sheet, QStringLiteral("failureText")).contains(u"hub.invalid"));

    window->close(); // the title bar's button
    QVERIFY(!window->isVisible());
    QVERIFY(dismissals.isEmpty()); // the window can still be taken up again
    QCOMPARE(closes, 1); // but what it was opened for lapses
    host.present();
    QCOMPARE(host.window(), window);
    QCOMPARE(host.sheet(), sheet);
    QVERIFY(window->isVisible());
    QCOMPARE(sheet->currentPhase().kind, Kind::failed);

    button(sheet, QStringLiteral("Close"))->click();
    // From here on the old window pointer serves for comparison only and must not be followed.
    QVERIFY(!host.window());
    QCOMPARE(dismissals, QList<bool> {false});
    // Still 1: leaving through the sheet reports a dismissal and not another close.
    QCOMPARE(closes, 1);
    host.present();
    QVERIFY(host.window() && host.window() != window);
}

// The flag says whether the diarization model is needed as well. The sheet is never shown here,
// and nothing is downloaded.
void ModelInstallSheetTest::introTextFollowsTheRequirement()
{
    Fixture f;
    const QString speechOnly = QStringLiteral(
        "Quenrow needs the Parakeet TDT v3 speech-recognition model to transcribe your "
        "meetings on-device. It ships from NVIDIA via HuggingFace, about **2.5 GB**, and takes a "
        "few minutes on a fast connection.");
    const QString both = QStringLiteral(
        "Quenrow needs the Parakeet TDT v3 speech-recognition model (~2.5 GB) and the streaming "
        "Sortformer speaker-diarization model (~470 MB). Both ship from HuggingFace and take a "
        "few minutes on a fast connection.");
    for (const bool required : {false, true}) {
        ModelInstallSheet sheet(
            f.parakeet, f.sortformer, required, [](bool) {}, QStringLiteral("hub.example"));
        const auto *intro = sheet.findChild<QLabel *>(QStringLiteral("introMessage"));
        QVERIFY(intro);
        QCOMPARE(intro->textFormat(), Qt::MarkdownText);
        // QLabel returns the text as it was set, so the Markdown asterisks are part of the
        // comparison. The host name given above does not change the wording.
        QCOMPARE(intro->text(), required ? both : speechOnly);
        QCOMPARE(labelText(&sheet, QStringLiteral("subtitle")),
                 QStringLiteral("First-time setup, one download. Everything runs on your "
                                "computer after this."));
    }
}

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(ModelInstallSheetTest)
#include "tst_ModelInstallSheet.moc"
