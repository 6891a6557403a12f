#include "TestPaths.h"
#include "assistant/ResponseAssistantPromptBuilder.h"
#include "preferences/BuiltInInterviewPrompt.h"

#include <QFile>
#include <QTest>

using namespace quenrow;

namespace {

using Builder = ResponseAssistantPromptBuilder;
using Format = Builder::Format;

// Reads the file without text-mode translation and trims nothing, so line endings and a final line
// break in a fixture count in the comparison. A file that cannot be opened ends the whole test
// program, so it is not mistaken for an empty expectation.
QString fixture(const QString &name)
{
    QFile file(quenrow::test::fixturesDir() + QStringLiteral("/assistant/prompts/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return QString::fromUtf8(file.readAll());
}

ResponseAssistantProfile builtIn(const char *id)
{
    return ResponseAssistantProfile::profile(QString::fromLatin1(id));
}

// Works on the "interview-v2" profile in each call. Both lookups are dereferenced unchecked, so
// actionID must name an action that this profile has. The index may be left out, and the
// transcript is a fixed word.
QString userMessage(const char *actionID, const Format &format, const QString &index = {})
{
    const ResponseAssistantProfile profile = builtIn("interview-v2");
    const auto action = *profile.action(QString::fromLatin1(actionID));
    return Builder::currentUserMessage(action, *profile.actionReference(action.id), format, index,
                                       QStringLiteral("TRANSCRIPT"));
}

} // namespace

class TestResponseAssistantPromptBuilder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One row for each built-in layout: "interview-v2" and the older "interview" have separate
    // fixtures.
    void builtInSystemPromptsMatchTheirFixtures_data()
    {
        QTest::addColumn<QString>("profileID");
        QTest::addColumn<QString>("fixtureName");
        QTest::newRow("v2") << "interview-v2"
                            << "system-v2.txt";
        QTest::newRow("v1") << "interview"
                            << "system-v1.txt";
    }
    void builtInSystemPromptsMatchTheirFixtures()
    {
        QFETCH(QString, profileID);
        QFETCH(QString, fixtureName);
        const ResponseAssistantProfile profile = ResponseAssistantProfile::profile(profileID);
        // The shared instructions are an argument of their own, not taken from the profile, which
        // is what lets systemPromptVariants swap them. Here the profile's own text is passed, and
        // the fixture must hold "C" as its context.
        QCOMPARE(Builder::stablePrefix(profile, profile.sharedInstructions, QStringLiteral("C")),
                 fixture(fixtureName));
    }

    void systemPromptVariants_data()
    {
        QTest::addColumn<QString>("profileID");
        QTest::addColumn<QString>("shared");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("expectedPart");

        const QString v2Intro = BuiltInInterviewPrompt::minimalIntroduction();
        // The v2 layout drops the whole shared section when its text is only white space, so the
        // introduction is followed directly by the catalog heading.
        QTest::newRow("v2 blank shared left out")
            << "interview-v2"
            << " \n\t "
            << "C" << v2Intro + "\n\n--- ACTION CATALOG ---\n";
        // Blankness decides only whether the section appears. Text that is kept goes in as given,
        // so the spaces around "s" survive.
        QTest::newRow("v2 padded shared kept")
            << "interview-v2"
            << " s "
            << "C"
            << v2Intro + "\n\n--- SHARED PROFILE INSTRUCTIONS ---\n s \n\n--- ACTION CATALOG ---\n";
        // The v1 layout keeps the heading even with nothing under it. The three line breaks are
        // the one after the heading, the empty text, then the two that separate sections.
        QTest::newRow("v1 empty shared")
            << "interview"
            << ""
            << "C"
            << "--- SHARED PROFILE INSTRUCTIONS ---\n\n\n--- ACTION CATALOG ---\n";
        QTest::newRow("v1 blank shared kept")
            << "interview"
            << "  "
            << "C"
            << "--- SHARED PROFILE INSTRUCTIONS ---\n  \n\n--- ACTION CATALOG ---\n";
        // An empty context still gets both of its markers: one break after the opening line,
        // nothing, and one break before the closing line.
        QTest::newRow("v2 empty context") << "interview-v2"
                                          << ""
                                          << ""
                                          << "\n\n--- CONTEXT ---\n\n--- END CONTEXT ---";
        // The break at the end of the context is not merged with the builder's own, so "abcd" is
        // followed by two breaks and then the end marker. The breaks at its start are kept in the
        // same way.
        QTest::newRow("v1 context ending in a line break")
            << "interview"
            << ""
            << "\n\n---\n# a.md\n\nabcd\n"
            << "\n\n--- CONTEXT ---\n\n\n---\n# a.md\n\nabcd\n\n--- END CONTEXT ---";
    }
    void systemPromptVariants()
    {
        QFETCH(QString, profileID);
        QFETCH(QString, shared);
        QFETCH(QString, context);
        QFETCH(QString, expectedPart);
        const QString prompt =
            Builder::stablePrefix(ResponseAssistantProfile::profile(profileID), shared, context);
        // On failure this prints the last 300 characters of the prompt, where the context section
        // ends.
        QVERIFY2(prompt.contains(expectedPart), qPrintable(prompt.right(300)));
        QVERIFY(prompt.endsWith(QStringLiteral("--- END CONTEXT ---")));
        // The condition as a whole picks 1 or 0: v1 has the heading once whatever the text, v2 has
        // it once only for text that is not blank. Counting also catches a heading written twice.
        QCOMPARE(prompt.count(QStringLiteral("--- SHARED PROFILE INSTRUCTIONS ---")),
                 profileID == u"interview" || !shared.trimmed().isEmpty() ? 1 : 0);
    }

    // The layout follows the exact profile ID and not the content. A copy of the v2 profile under
    // "my-interview-v2" gets the v1 layout, although the new ID ends in the old one.
    void otherProfileIDsTakeTheV1Layout()
    {
        ResponseAssistantProfile custom = builtIn("interview-v2");
        custom.id = QStringLiteral("my-interview-v2");
        const QString prompt = Builder::stablePrefix(custom, QString(), QStringLiteral("C"));
        QVERIFY(prompt.startsWith(BuiltInInterviewPrompt::immutableRules()));
        QVERIFY(prompt.contains(QStringLiteral("--- DEFAULT SPEECH STYLE ---")));
        // In v1 the instructions of each action stand in the system prompt under a heading with
        // its ID and name. The test relies on coach being the second action of the copied profile.
        QVERIFY(prompt.contains(QStringLiteral("--- ACTION: coach (Coach) ---\n")
                                + custom.actions.at(1).instructions));

        // With no actions the catalog heading stays over an empty body, giving the same three line
        // breaks as an empty shared section.
        custom.actions.clear();
        QVERIFY(Builder::stablePrefix(custom, QString(), QStringLiteral("C"))
                    .contains(QStringLiteral("--- ACTION CATALOG ---\n\n\n--- CONTEXT ---\n")));
    }

    void coachMessageMatchesItsFixture()
    {
        // The three numbers are bullets, minimum and maximum, all inside the allowed ranges, so
        // they should reach the text unchanged.
        QCOMPARE(userMessage("coach", {5, 15, 20}), fixture(QStringLiteral("user-coach.txt")));
    }

    // The rows pin the clamping: bullets to 1 to 10, the minimum to 3 to 60, and the maximum to no
    // less than the clamped minimum and no more than 60. So {5, 30, 20} becomes 5, 30 and 30.
    // Every row is repeated for three actions because their format texts come from different
    // fixtures.
    void formatBounds_data()
    {
        QTest::addColumn<QString>("actionID");
        QTest::addColumn<Format>("format");
        QTest::addColumn<QString>("bullets");
        QTest::addColumn<QString>("min");
        QTest::addColumn<QString>("max");

        for (const char *id : {"answer", "questions", "coach"}) {
            const QByteArray name(id);
            QTest::newRow(name + " below the floors") << id << Format {0, 1, 0} << "1"
                                                      << "3"
                                                      << "3";
            QTest::newRow(name + " above the caps") << id << Format {25, 70, 90} << "10"
                                                    << "60"
                                                    << "60";
            QTest::newRow(name + " max below min") << id << Format {5, 30, 20} << "5"
                                                   << "30"
                                                   << "30";
            QTest::newRow(name + " negative") << id << Format {-4, -1, -9} << "1"
                                              << "3"
                                              << "3";
            QTest::newRow(name + " at the edges") << id << Format {10, 3, 60} << "10"
                                                  << "3"
                                                  << "60";
        }
    }
    void formatBounds()
    {
        QFETCH(QString, actionID);
        QFETCH(Format, format);
        QFETCH(QString, bullets);
        QFETCH(QString, min);
        QFETCH(QString, max);
        // Coach reads format-fixed.txt, while answer and questions have a format fixture under
        // their own ID.
        const QString kind = actionID == u"coach" ? QStringLiteral("fixed") : actionID;
        const QString expected = fixture(QStringLiteral("format-%1.txt").arg(kind))
                                     .replace(QStringLiteral("{bullets}"), bullets)
                                     .replace(QStringLiteral("{min}"), min)
                                     .replace(QStringLiteral("{max}"), max);
        // The array behind qPrintable lives until the end of this statement, which covers the call
        // that reads the pointer.
        const QString message = userMessage(qPrintable(actionID), format, QStringLiteral("INDEX"));
        // Rebuilds the display name from the ID, "answer" to "Answer". This holds only while the
        // names in the profile are their IDs with a capital first letter.
        const QString name = actionID.at(0).toUpper() + actionID.mid(1);
        // Comparing the whole message fixes the order of its parts, action, format, index,
        // transcript, with one blank line between them.
        QCOMPARE(message,
                 QStringLiteral("--- ACTION ---\nID: ") + actionID + QStringLiteral("\nNAME: ")
                     + name + QStringLiteral("\nFollow the ") + name
                     + QStringLiteral(" contract in the ACTION CATALOG.\n\n--- FORMAT ---\n")
                     + expected + QStringLiteral("\n\nINDEX\n\nTRANSCRIPT"));
    }
};

// Runs under a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestResponseAssistantPromptBuilder)
#include "tst_ResponseAssistantPromptBuilder.moc"
