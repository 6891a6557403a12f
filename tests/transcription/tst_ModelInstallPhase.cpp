/*
 * Checks how the install states of two models, a flag saying whether the second is required and a
 * flag saying whether work is in flight collapse into the one phase shown to the user, and what
 * that phase then offers: percent text, bar fraction, buttons and info rows. The resolving and
 * percentage tests are table-driven: QtTest calls each once per row of its _data function, and
 * QFETCH reads the columns back by name. States and phases are built by hand here, so no
 * installer, download or disk takes part.
 */
#include "transcription/ModelInstallPhase.h"

#include <QTest>

#include <limits>

using namespace quenrow;
using Kind = ModelInstallPhase::Kind;
using Model = ModelInstallPhase::Model;

class ModelInstallPhaseTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resolve_data();
    void resolve();
    void percentage_data();
    void percentage();
    void buttonsPerPhase();
    void infoRowsShowTheHomeAsTilde();
};

void ModelInstallPhaseTest::resolve_data()
{
    QTest::addColumn<ModelInstallState>("parakeet");
    QTest::addColumn<ModelInstallState>("sortformer");
    QTest::addColumn<bool>("required");
    QTest::addColumn<bool>("inFlight");
    QTest::addColumn<ModelInstallPhase>("phase");

    // The two downloads differ in fraction and text, and the two failures below in their message,
    // so a row's expected phase shows which model's state was carried over.
    const auto p = ModelInstallState::downloading(0.25, QStringLiteral("Downloading 0 of 1"));
    const auto q = ModelInstallState::downloading(0.5, QStringLiteral("Downloading 0 of 1 file"));
    const auto failedM = ModelInstallState::failed(QStringLiteral("m"));
    const auto failedN = ModelInstallState::failed(QStringLiteral("n"));
    const auto none = ModelInstallState::notInstalled();
    const auto done = ModelInstallState::installed();
    const ModelInstallPhase intro {Kind::intro, Model::speech, {}, {}};
    const ModelInstallPhase installed {Kind::installed, Model::speech, {}, {}};
    const ModelInstallPhase speechDownload {Kind::downloading, Model::speech, p.progress, {}};

    QTest::newRow("speech failed hides all")
        << failedM << q << true << true << ModelInstallPhase {Kind::failed, Model::speech, {}, "m"};
    // A failed diarizer that is required outranks a running speech download. The expected phase
    // still names Model::speech; only the message "n" tells whose failure it is.
    QTest::newRow("diarizer failure hides speech download")
        << p << failedN << true << false
        << ModelInstallPhase {Kind::failed, Model::speech, {}, "n"};
    QTest::newRow("speech downloading, diarizer required")
        << p << none << true << true << speechDownload;
    // Same speech download, but the diarizer is not required, so its failure is ignored and p's
    // progress is shown.
    QTest::newRow("speech downloading, diarizer not required")
        << p << failedN << false << false << speechDownload;
    QTest::newRow("nothing installed, diarizer failed")
        << none << failedN << true << false
        << ModelInstallPhase {Kind::failed, Model::speech, {}, "n"};
    // While speech is not installed, a running diarizer download does not count, even with
    // inFlight set: the intro is shown.
    QTest::newRow("nothing installed, diarizer required") << none << q << true << true << intro;
    QTest::newRow("nothing installed, diarizer not required")
        << none << failedN << false << true << intro;
    QTest::newRow("speech installed, diarizer not required")
        << done << q << false << false << installed;
    QTest::newRow("speech installed, diarizer failed")
        << done << failedN << true << true
        << ModelInstallPhase {Kind::failed, Model::speech, {}, "n"};
    // The one row whose phase names the diarizer: speech is done, so the progress shown is q's 0.5
    // and not p's 0.25.
    QTest::newRow("speech installed, diarizer downloading")
        << done << q << true << false
        << ModelInstallPhase {Kind::downloading, Model::diarizer, q.progress, {}};
    QTest::newRow("both installed") << done << done << true << false << installed;
    // This row and the next differ only in inFlight. With it set, the gap between the two
    // downloads is a transition; without it, the user is back at the intro.
    QTest::newRow("diarizer about to start")
        << done << none << true << true
        << ModelInstallPhase {Kind::transitioning, Model::speech, {}, {}};
    QTest::newRow("diarizer not started") << done << none << true << false << intro;
}

void ModelInstallPhaseTest::resolve()
{
    QFETCH(ModelInstallState, parakeet);
    QFETCH(ModelInstallState, sortformer);
    QFETCH(bool, required);
    QFETCH(bool, inFlight);
    QFETCH(ModelInstallPhase, phase);

    const auto resolved = ModelInstallPhase::resolve(parakeet, sortformer, required, inFlight);
    QCOMPARE(resolved, phase);
    // Blocking is checked on every row against the expected kind, so a new kind is taken as not
    // blocking unless it is added here.
    QCOMPARE(resolved.isBlocking(),
             phase.kind == Kind::downloading || phase.kind == Kind::transitioning);
}

void ModelInstallPhaseTest::percentage_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QString>("text");

    QTest::newRow("0") << 0.0 << "0%";
    QTest::newRow("0.5") << 0.5 << "50%";
    // The percentage is cut off, not rounded: 0.995 is 99.5 percent and shows as 99%, so 100%
    // appears only once the fraction reaches 1.
    QTest::newRow("0.995") << 0.995 << "99%";
    QTest::newRow("0.999") << 0.999 << "99%";
    QTest::newRow("1.0") << 1.0 << "100%";
    // Fractions outside 0 to 1 are clamped to the nearer end, and a NaN counts as 0.
    QTest::newRow("above 1") << 1.7 << "100%";
    QTest::newRow("below 0") << -0.2 << "0%";
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "0%";
}

void ModelInstallPhaseTest::percentage()
{
    QFETCH(double, fraction);
    QFETCH(QString, text);
    QCOMPARE(ModelInstallPhase::percentText(fraction), text);
    const double bar = ModelInstallPhase::barFraction(fraction);
    // Comparisons with NaN are false, so this also fails if a NaN passes through barFraction().
    QVERIFY(bar >= 0 && bar <= 1);
}

void ModelInstallPhaseTest::buttonsPerPhase()
{
    using Action = ModelInstallPhase::Action;
    // Folds title, order and default mark into one list of strings, so a single comparison covers
    // all three.
    auto titles = [](Kind kind) {
        QStringList result;
        for (const auto &button : ModelInstallPhase {kind, Model::speech, {}, {}}.buttons())
            result << button.title + (button.isDefault ? QStringLiteral(" (default)") : QString());
        return result;
    };
    QCOMPARE(titles(Kind::intro), QStringList({"Not now", "Download and install (default)"}));
    QCOMPARE(titles(Kind::downloading), QStringList({"Cancel"}));
    QCOMPARE(titles(Kind::transitioning), QStringList({"Cancel"}));
    QCOMPARE(titles(Kind::installed), QStringList({"Continue (default)"}));
    QCOMPARE(titles(Kind::failed), QStringList({"Close", "Retry (default)"}));
    // The titles above say nothing about what a button does; this checks the action behind the
    // only button of the installed phase.
    const ModelInstallPhase installed {Kind::installed, Model::speech, {}, {}};
    QCOMPARE(installed.buttons().first().action, Action::dismissInstalled);
}

void ModelInstallPhaseTest::infoRowsShowTheHomeAsTilde()
{
    // The home prefix becomes a tilde and a closing slash is added: /home/ada/.local/share/… turns
    // into ~/.local/share/…/. Of the third row only its presence is checked.
    const auto rows = ModelInstallPhase::infoRows(
        QStringLiteral("/home/ada/.local/share/org.quenrow.Quenrow/Quenrow"),
        QStringLiteral("/home/ada"), QStringLiteral("huggingface.co"));
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].text,
             QStringLiteral("Stored inside Quenrow's data folder at "
                            "~/.local/share/org.quenrow.Quenrow/Quenrow/"));
    QCOMPARE(rows[1].text,
             QStringLiteral("Downloaded once from huggingface.co, then never touched again"));
    // A data folder outside the home folder is shown as it is.
    QCOMPARE(ModelInstallPhase::infoRows(QStringLiteral("/data/q"), QStringLiteral("/home/ada"),
                                         QStringLiteral("h"))
                 .first()
                 .text,
             QStringLiteral("Stored inside Quenrow's data folder at /data/q/"));
}

// Runs on a QCoreApplication, so no display is needed. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(ModelInstallPhaseTest)
#include "tst_ModelInstallPhase.moc"
