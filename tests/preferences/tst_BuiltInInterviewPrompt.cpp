/*
 * Guards the wording and assembly of the built-in interview prompts, and what happens to a prompt
 * stored in the legacy setting. Texts are compared with fixture files and fixed lengths, then the
 * composite texts, the two sets of actions and the legacy template are checked for structure. The
 * legacy template is rendered with bounded numbers, and its default rendering is what the
 * migration status treats as not being the user's own text. The last case follows that status
 * through a real defaults file.
 */
#include "TestPaths.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "preferences/BuiltInInterviewPrompt.h"
#include "preferences/ResponseAssistantPromptMigration.h"
#include "preferences/UserPreferences.h"
#include "support/IsolatedHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// The texts as the product defines them, typed apart from the code.
QString fixture(const QString &name)
{
    // The bytes are taken as they are, with no trimming or line-end conversion, so a final line
    // break in a fixture file would make the comparison fail.
    QFile file(quenrow::test::fixturesDir() + QStringLiteral("/assistant/prompts/") + name
               + QStringLiteral(".txt"));
    // Aborts the whole run; an empty text returned instead would look like a wrong prompt.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return QString::fromUtf8(file.readAll());
}

QStringList blocks(const QString &text)
{
    // Splits at blank lines, so single line breaks stay inside a block. Three breaks in a row
    // leave a block that starts with one, and four leave an empty block;
    // compositeTextsKeepTheirStructure() looks for both.
    return text.split(QStringLiteral("\n\n"));
}

using Status = ResponseAssistantPromptMigration::Status;

} // namespace

class TestBuiltInInterviewPrompt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quotedTextsAreExact_data()
    {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("fixtureName");
        QTest::addColumn<int>("length");

        using P = BuiltInInterviewPrompt;
        // Both lists run answer, coach, questions, and the indexes 0, 1 and 2 below rely on it.
        // builtInActionsDifferOnlyWhereIntended() checks that order.
        const auto &v1 = P::actions();
        const auto &v2 = P::minimalActions();
        QTest::newRow("opening") << P::openingParagraph() << "opening" << 200;
        QTest::newRow("authority order") << P::authorityOrder() << "authority-order" << 1077;
        QTest::newRow("speech header") << P::speechStyleHeader() << "speech-style-header" << 180;
        QTest::newRow("speech body") << P::speechStyleBody() << "speech-style-body" << 724;
        QTest::newRow("context use") << P::contextUseParagraph() << "context-use" << 214;
        QTest::newRow("v1 shared") << P::interviewSharedInstructions() << "shared-interview" << 219;
        QTest::newRow("v1 answer") << v1.at(0).instructions << "answer-v1" << 1000;
        QTest::newRow("v1 questions") << v1.at(2).instructions << "questions-v1" << 650;
        QTest::newRow("v2 answer") << v2.at(0).instructions << "answer-v2" << 201;
        QTest::newRow("v2 coach") << v2.at(1).instructions << "coach-v2" << 101;
        QTest::newRow("v2 questions") << v2.at(2).instructions << "questions-v2" << 106;
        // The tag line is the fourth block of the operating rules.
        QTest::newRow("speaker tags") << blocks(P::operatingRules()).at(3) << "speaker-tags" << 234;
        // The quoted opening and bullets of the v1 Coach text, its first two blocks.
        const QStringList coach = blocks(v1.at(1).instructions);
        // Only the first two blocks are compared. They are joined again with the separator that
        // split them, so the length of 357 includes its two characters.
        QTest::newRow("v1 coach opening")
            << coach.mid(0, 2).join(QStringLiteral("\n\n")) << "coach-v1-opening" << 357;
    }
    void quotedTextsAreExact()
    {
        QFETCH(QString, actual);
        QFETCH(QString, fixtureName);
        QFETCH(int, length);
        QCOMPARE(actual, fixture(fixtureName));
        // A second guard beside the fixture: a change made to both the text and its file still
        // fails until the number is changed too.
        QCOMPARE(actual.size(), length);
    }

    void compositeTextsKeepTheirStructure()
    {
        using P = BuiltInInterviewPrompt;
        const QString rules = P::operatingRules();
        const QStringList ruleBlocks = blocks(rules);
        // The positions matter to the speaker tags row above: the heading is block 2 and its text
        // block 3.
        QCOMPARE(ruleBlocks.size(), 7);
        QCOMPARE(ruleBlocks.at(2), QStringLiteral("SPEAKER TAGS"));
        QCOMPARE(ruleBlocks.at(4), QStringLiteral("FACTS"));
        for (const QString &block : ruleBlocks) {
            QVERIFY(!block.isEmpty());
            // Holds for the first and last block too, so the rules as a whole neither start nor
            // end with a line break.
            QVERIFY(!block.startsWith(u'\n') && !block.endsWith(u'\n'));
        }

        // Joined with no separator. As the rules start with no line break, the gap before them has
        // to come from the text in front.
        QCOMPARE(P::immutableRules(), P::openingParagraph() + P::authorityOrder() + rules);
        // Leaves out the authority order, so it needs a blank line of its own between the two
        // parts.
        QCOMPARE(P::minimalIntroduction(), P::openingParagraph() + QStringLiteral("\n\n") + rules);
        QVERIFY(!P::minimalIntroduction().contains(QStringLiteral("IMMUTABLE AUTHORITY ORDER")));

        const QStringList coach = blocks(P::actions().at(1).instructions);
        QCOMPARE(coach.size(), 4);
        // Two line breaks make three lines in the second block.
        QCOMPARE(coach.at(1).count(u'\n'), 2);

        // Every text is plain ASCII.
        for (const QString &text : {P::immutableRules(), P::legacyTemplate(),
                                    P::actions().at(1).instructions, P::speechStyleBody()}) {
            // Typographic quotes and dashes lie above 0x7F and would fail here. The first 40
            // characters tell which text it was.
            for (const QChar c : text)
                QVERIFY2(c.unicode() < 0x80, qPrintable(text.left(40)));
        }
    }

    void builtInActionsDifferOnlyWhereIntended()
    {
        const auto &v1 = BuiltInInterviewPrompt::actions();
        const auto &v2 = BuiltInInterviewPrompt::minimalActions();
        // The loop below reads indexes 0 to 2 in both lists; a failed size check returns before it
        // gets there.
        QCOMPARE(v1.size(), 3);
        QCOMPARE(v2.size(), 3);
        using Kind = ResponseAssistantAction::FormatKind;
        // The table's order is the order required of both lists.
        const std::tuple<const char *, const char *, Kind> expected[] = {
            {"answer", "Answer", Kind::answer},
            {"coach", "Coach", Kind::fixed},
            {"questions", "Questions", Kind::questions},
        };
        for (int i = 0; i < 3; ++i) {
            const auto &[id, name, kind] = expected[i];
            for (const auto &list : {v1, v2}) {
                QCOMPARE(list.at(i).id, QString::fromLatin1(id));
                QCOMPARE(list.at(i).name, QString::fromLatin1(name));
                QCOMPARE(list.at(i).formatKind, kind);
            }
            // Id, name and format kind are shared, but the instructions must differ, or the
            // minimal set would just repeat the full one.
            QVERIFY(v1.at(i).instructions != v2.at(i).instructions);
        }
        QCOMPARE(v1.at(0).settingsDescription,
                 "Speakable language for the newest question or the candidate's next thought.");
        QCOMPARE(v1.at(1).settingsDescription,
                 "Private feedback on what is landing, the gap, and the best next move.");
        // Coach is the one action whose description differs between the sets; the other two are
        // compared with each other at the end.
        QCOMPARE(v2.at(1).settingsDescription,
                 "Private feedback or help with an explicit private task.");
        QCOMPARE(v1.at(2).settingsDescription,
                 "Speakable clarification or interviewer questions for the current moment.");
        QCOMPARE(v2.at(0).settingsDescription, v1.at(0).settingsDescription);
        QCOMPARE(v2.at(2).settingsDescription, v1.at(2).settingsDescription);
    }

    void legacyTemplateHoldsItsPlaceholdersAndMarkers()
    {
        const QString text = BuiltInInterviewPrompt::legacyTemplate();
        QCOMPARE(text.count(QStringLiteral("{{bulletCount}}")), 1);
        QCOMPARE(text.count(QStringLiteral("{{wordMin}}")), 4);
        QCOMPARE(text.count(QStringLiteral("{{wordMax}}")), 3);
        QCOMPARE(text.count(QStringLiteral("{{hardLimit}}")), 1);
        // 1 + 4 + 3 + 1 = 9, so there is no placeholder besides the four kinds counted above.
        QCOMPARE(text.count(QStringLiteral("{{")), 9);
        // Compared as a whole line, so the indent of two blanks is part of the marker.
        QVERIFY(text.split(u'\n').contains(QStringLiteral("  --- TIER 2 ---")));
        QVERIFY(text.contains(QStringLiteral("`--- ROUND DOSSIER ---`")));
        // The same speaker tag text as in the operating rules, but here indented and right under
        // its heading, with no blank line between.
        QVERIFY(text.contains(QStringLiteral("SPEAKER TAGS\n  ") + fixture("speaker-tags")));
    }

    void renderLegacyBoundsItsNumbers_data()
    {
        QTest::addColumn<qint64>("bullets");
        QTest::addColumn<qint64>("wordMin");
        QTest::addColumn<qint64>("wordMax");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("floor");

        // 0 bullets become 1 and a minimum of 2 words becomes 3. The maximum of 1 is raised to 3
        // as well, and the hard limit is that maximum plus 4, so 7.
        QTest::newRow("below every floor") << qint64(0) << qint64(2) << qint64(1)
                                           << "1 markdown bullets, each 3 to 3 words, HARD LIMIT 7"
                                           << "the 3 floor";
        // 12 bullets are cut to 10 and both word counts to 60, which gives a hard limit of 60 + 4
        // = 64.
        QTest::newRow("above every cap")
            << qint64(12) << qint64(80) << qint64(90)
            << "10 markdown bullets, each 60 to 60 words, HARD LIMIT 64"
            << "the 60 floor";
        // A maximum below the minimum is raised to it, not the other way round: 30 and 20 become
        // 30 to 30, with the limit at 34.
        QTest::newRow("max below min") << qint64(5) << qint64(30) << qint64(20)
                                       << "5 markdown bullets, each 30 to 30 words, HARD LIMIT 34"
                                       << "the 30 floor";
        QTest::newRow("defaults") << qint64(5) << qint64(15) << qint64(20)
                                  << "5 markdown bullets, each 15 to 20 words, HARD LIMIT 24"
                                  << "the 15 floor";
    }
    void renderLegacyBoundsItsNumbers()
    {
        QFETCH(qint64, bullets);
        QFETCH(qint64, wordMin);
        QFETCH(qint64, wordMax);
        QFETCH(QString, line);
        QFETCH(QString, floor);
        const QString rendered = BuiltInInterviewPrompt::renderLegacy(bullets, wordMin, wordMax);
        QVERIFY(rendered.contains(line));
        QVERIFY(rendered.contains(floor));
        // The template repeats some placeholders, so each has to be replaced everywhere and not
        // just once.
        QVERIFY(!rendered.contains(QStringLiteral("{{")));
    }

    void legacyTextIsTheDefaultRendering()
    {
        // Fixes the defaults at 5 bullets of 15 to 20 words. Other numbers would change the text
        // that migrationStatus() expects to be recognised as built in.
        QCOMPARE(BuiltInInterviewPrompt::legacyText(),
                 BuiltInInterviewPrompt::renderLegacy(5, 15, 20));
    }

    void migrationStatus_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("custom");

        const QString legacy = BuiltInInterviewPrompt::legacyText();
        QTest::newRow("empty") << QString() << false;
        // Nothing but white space counts as no prompt at all.
        QTest::newRow("blanks and line breaks") << " \n\t " << false;
        QTest::newRow("built-in text") << legacy << false;
        // The comparison with the built-in text is exact: one added line break makes it the user's
        // own.
        QTest::newRow("built-in text and a line break") << legacy + u'\n' << true;
        QTest::newRow("own sentence") << "Be brief." << true;
        QTest::newRow("own sentence with blanks") << "  Be brief.\n" << true;
    }
    void migrationStatus()
    {
        QFETCH(QString, stored);
        QFETCH(bool, custom);
        const Status status = ResponseAssistantPromptMigration::status(stored);
        // The status carries the stored text unchanged, so "  Be brief.\n" must keep its blanks
        // and its line break.
        QCOMPARE(status, custom ? Status::customLegacyPrompt(stored) : Status::notNeeded());
    }

    void effectiveSharedInstructions_data()
    {
        QTest::addColumn<QString>("override");
        QTest::addColumn<QString>("expected");
        // Trimming serves only to find out whether there is any text; the override itself is
        // returned with its padding.
        QTest::newRow("padded text kept whole") << " x "
                                                << " x ";
        QTest::newRow("blanks give built-in") << "  "
                                              << "built-in";
        QTest::newRow("line breaks give built-in") << "\n\r\n\t"
                                                   << "built-in";
        QTest::newRow("empty gives built-in") << ""
                                              << "built-in";
    }
    void effectiveSharedInstructions()
    {
        QFETCH(QString, override);
        QFETCH(QString, expected);
        QCOMPARE(ResponseAssistantPromptMigration::effectiveSharedInstructions(
                     override, QStringLiteral("built-in")),
                 expected);
    }

    void preferencesReportTheStoredLegacyPrompt()
    {
        // Declared first, so it outlives the defaults and preferences that work on a file beneath
        // it.
        IsolatedHome home;
        const QString path =
            home.configHome() + QStringLiteral("/org.quenrow.Quenrow/defaults.json");
        // Opening a file for writing does not create its folders.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile written(path);
        QVERIFY(written.open(QIODevice::WriteOnly));
        // In the file each value sits in an object that names its type, here "string".
        written.write(R"({"responseAssistantSystemPromptOverride":{"string":"Be brief."}})");
        // Closed before UserDefaults opens the same path, so that the text is really on disk by
        // then.
        written.close();

        UserDefaults defaults(path);
        NotificationHub hub;
        UserPreferences preferences(defaults, hub);
        QCOMPARE(preferences.responseAssistantPromptMigrationStatus(),
                 Status::customLegacyPrompt(QStringLiteral("Be brief.")));

        preferences.resetLegacyResponseAssistantPrompt();
        QCOMPARE(preferences.responseAssistantPromptMigrationStatus(), Status::notNeeded());
        // Read with no wait, so the reset must have reached the file by the time it returns.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
        // A reset stores an empty string and keeps the key; the status reads that as no prompt.
        QCOMPARE(stored.value(QStringLiteral("responseAssistantSystemPromptOverride")),
                 QJsonValue(QJsonObject {{QStringLiteral("string"), QString()}}));
    }
};

QTEST_GUILESS_MAIN(TestBuiltInInterviewPrompt)
#include "tst_BuiltInInterviewPrompt.moc"
