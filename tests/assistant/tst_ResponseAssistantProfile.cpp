/*
 * Pins down the data behind the response assistant: how actions and action references are written
 * to and read from JSON, what the two built-in profiles contain, and how a profile or a slot is
 * looked up. Most tests are table driven, with a _data function supplying rows to the function of
 * the same name. Rows and helpers start from a known good value and change one thing, so a failure
 * points at that change. Slot numbers tie the parts together: a reference stores one, a profile
 * resolves one to an action, and a selection bundles profile, action and reference.
 */
#include "assistant/ResponseAssistantActionSelection.h"
#include "assistant/ResponseAssistantProfile.h"
#include "preferences/BuiltInInterviewPrompt.h"

#include <QJsonObject>
#include <QTest>

using namespace quenrow;

namespace {

using Kind = ResponseAssistantAction::FormatKind;
using Reference = ResponseAssistantActionReference;

// A valid action, built afresh on each call, so a test can alter its copy without affecting
// another.
ResponseAssistantAction sampleAction()
{
    return {QStringLiteral("coach"), QStringLiteral("Coach"), QStringLiteral("Private."),
            QStringLiteral("Give feedback."), Kind::fixed};
}

// Copies the first built-in profile and replaces only the id, so whatever a test then sees change
// follows from the id.
ResponseAssistantProfile profileWithID(const QString &id)
{
    ResponseAssistantProfile profile = ResponseAssistantProfile::builtIn().constFirst();
    profile.id = id;
    return profile;
}

} // namespace

class TestResponseAssistantProfile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row overwrites or removes one key of a valid object; the key is also the text that the
    // error must mention.
    void actionJsonRoundTripsAndRefusesBadInput_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // undefined: the key is removed
        QTest::addColumn<bool>("decodes");

        // Writes the value that is already there, which makes this the plain round trip.
        QTest::newRow("unchanged") << "id" << QJsonValue(QStringLiteral("coach")) << true;
        QTest::newRow("questions kind")
            << "formatKind" << QJsonValue(QStringLiteral("questions")) << true;
        // Kinds are matched with regard to case, so "Answer" is refused although "answer" is a
        // kind.
        QTest::newRow("capitalised kind")
            << "formatKind" << QJsonValue(QStringLiteral("Answer")) << false;
        QTest::newRow("unknown kind")
            << "formatKind" << QJsonValue(QStringLiteral("essay")) << false;
        QTest::newRow("kind as number") << "formatKind" << QJsonValue(1) << false;
        // A missing text is an error and is not replaced by an empty default.
        QTest::newRow("missing description")
            << "settingsDescription" << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("missing instructions")
            << "instructions" << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("null name") << "name" << QJsonValue(QJsonValue::Null) << false;
    }
    void actionJsonRoundTripsAndRefusesBadInput()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, decodes);

        QJsonObject json = sampleAction().toJson();
        // QJsonObject returns its keys sorted, so the expected list is alphabetical. An added or
        // renamed field fails here before any decoding is tried.
        QCOMPARE(json.keys(),
                 (QStringList {"formatKind", "id", "instructions", "name", "settingsDescription"}));
        QCOMPARE(json.value(QStringLiteral("formatKind")), QJsonValue(QStringLiteral("fixed")));
        if (value.isUndefined())
            json.remove(key);
        else
            json.insert(key, value);
        const auto decoded = ResponseAssistantAction::fromJson(json);
        QCOMPARE(decoded.ok(), decodes);
        if (decoded.ok()) {
            // Comparing with the altered object shows that the row's value survived: for
            // "questions", a decoder that fell back to "fixed" would fail.
            QCOMPARE(decoded->toJson(), json);
        } else {
            // The message has to name the offending field, so that bad input can be traced.
            QVERIFY(decoded.error().contains(key));
        }
    }

    void actionsAreEqualOnlyInAllFields()
    {
        ResponseAssistantAction other = sampleAction();
        QCOMPARE(other, sampleAction());
        other.settingsDescription = QStringLiteral("Something else.");
        QVERIFY(other != sampleAction());
        // Starts again from an equal value, so the next inequality rests on the kind alone.
        other = sampleAction();
        other.formatKind = Kind::answer;
        QVERIFY(other != sampleAction());
    }

    void referenceLabelsAndJson()
    {
        // Slot 2 gives the label "M2", and the name is appended for display: "M2 Coach".
        const Reference coach {QStringLiteral("coach"), QStringLiteral("Coach"), 2};
        QCOMPARE(coach.slotLabel(), QStringLiteral("M2"));
        QCOMPARE(coach.displayLabel(), QStringLiteral("M2 Coach"));
        const QJsonObject json = coach.toJson();
        QCOMPARE(json, (QJsonObject {{"id", "coach"}, {"name", "Coach"}, {"slot", 2}}));
        QCOMPARE(Reference::fromJson(json).value(), coach);
        // A fraction, a numeric string and null are each refused; the slot is neither rounded nor
        // converted from text.
        for (const QJsonValue &slot :
             {QJsonValue(2.5), QJsonValue(QStringLiteral("2")), QJsonValue()}) {
            QJsonObject bad = json;
            bad.insert(QStringLiteral("slot"), slot);
            QVERIFY(!Reference::fromJson(bad).ok());
        }
    }

    // Lookup compares ids exactly. An empty, unknown or differently capitalised id gives the first
    // built-in profile, so a caller gets a usable profile and no error.
    void profileLookupFallsBackToTheFirst_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected");
        QTest::newRow("v2") << "interview-v2"
                            << "interview-v2";
        QTest::newRow("v1") << "interview"
                            << "interview";
        QTest::newRow("empty") << ""
                               << "interview";
        QTest::newRow("other capitalisation") << "INTERVIEW-V2"
                                              << "interview";
        QTest::newRow("unknown") << "x"
                                 << "interview";
    }
    void profileLookupFallsBackToTheFirst()
    {
        QFETCH(QString, id);
        QFETCH(QString, expected);
        QCOMPARE(ResponseAssistantProfile::profile(id).id, expected);
    }

    void builtInProfiles()
    {
        const auto &profiles = ResponseAssistantProfile::builtIn();
        QCOMPARE(profiles.size(), 2);
        // The position matters beyond this test: the first profile is the fallback for unknown ids
        // and the base for profileWithID().
        const auto &v1 = profiles.at(0);
        const auto &v2 = profiles.at(1);
        QCOMPARE(v1.name, QStringLiteral("Interview Assistant v1"));
        QCOMPARE(v2.name, QStringLiteral("Interview Assistant v2"));
        QCOMPARE(v1.sharedInstructions, BuiltInInterviewPrompt::interviewSharedInstructions());
        QVERIFY(v2.sharedInstructions.isEmpty());
        QCOMPARE(v1.actions, BuiltInInterviewPrompt::actions());
        QCOMPARE(v2.actions, BuiltInInterviewPrompt::minimalActions());
        QVERIFY(!v1.usesMinimalPrompt());
        QVERIFY(v2.usesMinimalPrompt());
        // Both profiles use the id "coach" for actions with different texts, so an action id means
        // something only together with its profile.
        QCOMPARE(v1.action(QStringLiteral("coach"))->settingsDescription,
                 "Private feedback on what is landing, the gap, and the best next move.");
        QCOMPARE(v2.action(QStringLiteral("coach"))->settingsDescription,
                 "Private feedback or help with an explicit private task.");

        // Slots count from 1 in the order of the actions. Both profiles must yield the same
        // references, so a slot or id chosen under one finds its counterpart in the other.
        const QList<Reference> references {
            {"answer", "Answer", 1}, {"coach", "Coach", 2}, {"questions", "Questions", 3}};
        for (const auto &profile : profiles) {
            QCOMPARE(profile.actionReferences(), references);
            QCOMPARE(profile.actionReference(QStringLiteral("coach"))->slot, 2);
            // An unknown action id gives an empty result, unlike an unknown profile id, which
            // falls back.
            QVERIFY(!profile.actionReference(QStringLiteral("nope")));
            QVERIFY(!profile.action(QStringLiteral("nope")));
            // The second profile, with id "interview-v2", shares the directory of the first.
            QCOMPARE(profile.contextDirectoryID(), QStringLiteral("interview"));
        }
    }

    // The special treatment of "interview-v2" needs the whole id. An id that merely contains it,
    // or adds a suffix, is not minimal and uses itself as its directory.
    void derivedPropertiesOfOtherIDs_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("minimal");
        QTest::addColumn<QString>("directory");
        QTest::newRow("contains v2 id") << "my-interview-v2" << false << "my-interview-v2";
        QTest::newRow("v2 id with suffix") << "interview-v2x" << false << "interview-v2x";
        QTest::newRow("other") << "sales" << false << "sales";
        QTest::newRow("v2") << "interview-v2" << true << "interview";
    }
    void derivedPropertiesOfOtherIDs()
    {
        QFETCH(QString, id);
        QFETCH(bool, minimal);
        QFETCH(QString, directory);
        const ResponseAssistantProfile profile = profileWithID(id);
        QCOMPARE(profile.usesMinimalPrompt(), minimal);
        QCOMPARE(profile.contextDirectoryID(), directory);
    }

    void slotSelection_data()
    {
        QTest::addColumn<int>("profileIndex");
        QTest::addColumn<qint64>("slot");
        QTest::addColumn<QString>("expectedID"); // empty: none

        for (int index : {0, 1}) {
            const QByteArray name = index == 0 ? "v1 " : "v2 ";
            QTest::newRow(name + "slot 0") << index << qint64(0) << "";
            QTest::newRow(name + "slot -1") << index << qint64(-1) << "";
            QTest::newRow(name + "slot 4") << index << qint64(4) << "";
            // Casting before adding keeps the sum in 64 bits: 2147483648, one more than an int
            // holds. Code that narrowed the slot before checking its range could mistake it for
            // another number.
            QTest::newRow(name + "huge slot") << index << qint64(1) + INT_MAX << "";
            QTest::newRow(name + "slot 1") << index << qint64(1) << "answer";
            QTest::newRow(name + "slot 2") << index << qint64(2) << "coach";
            QTest::newRow(name + "slot 3") << index << qint64(3) << "questions";
        }
    }
    void slotSelection()
    {
        QFETCH(int, profileIndex);
        QFETCH(qint64, slot);
        QFETCH(QString, expectedID);
        const ResponseAssistantProfile profile =
            ResponseAssistantProfile::builtIn().at(profileIndex);
        const auto action = profile.action(slot);
        // Looked up both ways, because the profile and the selection must agree on which slots
        // exist.
        const auto selection = ResponseAssistantActionSelection::create(profile, slot);
        // Returns early, as the checks below dereference the action and the selection.
        if (expectedID.isEmpty()) {
            QVERIFY(!action);
            QVERIFY(!selection);
            return;
        }
        QCOMPARE(action->id, expectedID);
        QVERIFY(selection);
        QCOMPARE(selection->profile, profile);
        QCOMPARE(selection->action, *action);
        // The reference must repeat the id and name of the chosen action together with the
        // requested slot.
        QCOMPARE(selection->reference, (Reference {action->id, action->name, slot}));
    }

    void selectionOfAnEmptyProfileIsNone()
    {
        ResponseAssistantProfile empty = profileWithID(QStringLiteral("empty"));
        empty.actions.clear();
        QVERIFY(empty.actionReferences().isEmpty());
        // Slot 1 is valid in the built-in profiles, so the empty result here comes from the
        // missing actions.
        QVERIFY(!ResponseAssistantActionSelection::create(empty, 1));
    }
};

QTEST_GUILESS_MAIN(TestResponseAssistantProfile)
#include "tst_ResponseAssistantProfile.moc"
