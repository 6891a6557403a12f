/*
 * Tests the store that ties one meeting at a time to the profile it started with, so that a later
 * change of the chosen profile does not affect a meeting in progress. Scenarios are lists of steps
 * built by start(), resolve() and forget(); scenarios() replays each list on a new store. After
 * every step it checks the current binding, whether currentChanged was emitted, and which profile
 * id the store gives for resolving actions.
 */
#include "assistant/ResponseAssistantProfileBindingStore.h"

#include <QSignalSpy>
#include <QTest>

using namespace quenrow;

namespace {

using Store = ResponseAssistantProfileBindingStore;
using Binding = Store::Binding;
using Resolution = Store::Resolution;

const QUuid meetingA = QUuid::fromString(QStringLiteral("{0000000a-0000-4000-8000-000000000000}"));
const QUuid meetingC = QUuid::fromString(QStringLiteral("{0000000c-0000-4000-8000-000000000000}"));
const QUuid meetingD = QUuid::fromString(QStringLiteral("{0000000d-0000-4000-8000-000000000000}"));
const QString v1 = QStringLiteral("interview");
const QString v2 = QStringLiteral("interview-v2");

// One step of a scenario and what it must leave behind.
struct Step
{
    enum class Op { start, resolve, forget } op;
    // Must be set for start and forget, which dereference it. Only a resolve step may leave it
    // empty, standing for a window without a meeting.
    std::optional<QUuid> meeting;
    QString profile;
    std::optional<Resolution> expected; // resolve only
    // The binding expected once the step is done; empty means that nothing is bound.
    std::optional<Binding> after;
    bool signals; // whether the step assigns current
};

Step start(const QUuid &meeting, const QString &profile, std::optional<Binding> after, bool signals)
{
    return {Step::Op::start, meeting, profile, std::nullopt, std::move(after), signals};
}

Step resolve(std::optional<QUuid> meeting, const QString &profile, Resolution expected,
             std::optional<Binding> after, bool signals)
{
    return {Step::Op::resolve, meeting, profile, expected, std::move(after), signals};
}

Step forget(const QUuid &meeting, std::optional<Binding> after, bool signals)
{
    return {Step::Op::forget, meeting, {}, std::nullopt, std::move(after), signals};
}

} // namespace

// Lets QtTest carry a whole scenario as one column value. The macro belongs at global scope, hence
// its place after the unnamed namespace.
Q_DECLARE_METATYPE(QList<Step>)

class TestResponseAssistantProfileBindingStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void scenarios_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        const Binding av2 {meetingA, v2};
        const Binding av1 {meetingA, v1};
        const Binding cv1 {meetingC, v1};
        const Binding unknown {meetingA, QStringLiteral("no-such-profile")};

        QTest::newRow("fresh store, no meeting") << QList<Step> {
            resolve(std::nullopt, v1, Resolution::noMeetingAvailable(), std::nullopt, false)};
        // Resolving with v1 still answers v2, the profile meeting A started with. Starting meeting
        // C replaces the binding, and C then keeps v1 in the same way.
        QTest::newRow("choice changes mid-meeting")
            << QList<Step> {start(meetingA, v2, av2, true),
                            resolve(meetingA, v1, Resolution::ready(av2), av2, false),
                            start(meetingC, v1, cv1, true),
                            resolve(meetingC, v2, Resolution::ready(cv1), cv1, false)};
        QTest::newRow("second start of one meeting keeps the first profile")
            << QList<Step> {start(meetingA, v2, av2, true), start(meetingA, v1, av2, false)};
        // The answer names the meeting that holds the binding, A, and not the one that asked. A
        // window without a meeting gets the same answer.
        QTest::newRow("windows of other meetings wait") << QList<Step> {
            start(meetingA, v1, av1, true),
            resolve(meetingC, v2, Resolution::waitingForMeeting(meetingA), av1, false),
            resolve(std::nullopt, v2, Resolution::waitingForMeeting(meetingA), av1, false),
            resolve(meetingA, v2, Resolution::ready(av1), av1, false)};
        // With nothing bound, resolve() itself binds the meeting and signals; from then on meeting
        // D has to wait.
        QTest::newRow("unbound window binds its meeting") << QList<Step> {
            resolve(meetingC, v1, Resolution::ready(cv1), cv1, true),
            resolve(meetingD, v2, Resolution::waitingForMeeting(meetingC), cv1, false)};
        // The store keeps the id as given, without checking it against the known profiles.
        QTest::newRow("unknown profile id stays bound")
            << QList<Step> {start(meetingA, unknown.profileID, unknown, true),
                            resolve(meetingA, v1, Resolution::ready(unknown), unknown, false)};
        // Forgetting another meeting, or forgetting A a second time, changes nothing and sends no
        // signal.
        QTest::newRow("forget only the bound meeting") << QList<Step> {
            start(meetingA, v1, av1, true), forget(meetingC, av1, false),
            forget(meetingA, std::nullopt, true),
            resolve(std::nullopt, v1, Resolution::noMeetingAvailable(), std::nullopt, false),
            forget(meetingA, std::nullopt, false)};
    }
    void scenarios()
    {
        QFETCH(QList<Step>, steps);
        Store store;
        QSignalSpy changed(&store, &Store::currentChanged);
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const Step &step = steps.at(i);
            // The spy counts over the whole scenario, so the difference isolates the signals of
            // this step.
            const qsizetype before = changed.size();
            switch (step.op) {
            case Step::Op::start:
                store.recordingDidStart(*step.meeting, step.profile);
                break;
            case Step::Op::resolve:
                QCOMPARE(store.resolve(step.meeting, step.profile), *step.expected);
                break;
            case Step::Op::forget:
                store.forget(*step.meeting);
                break;
            }
            // The step's index is the failure message, since the row name alone does not tell
            // which step went wrong.
            QVERIFY2(store.current() == step.after, qPrintable(QString::number(i)));
            QCOMPARE(changed.size() - before, step.signals ? 1 : 0);
            // A bound profile takes precedence over the id passed in; without a binding that id
            // comes back unchanged.
            const QString chosen = QStringLiteral("chosen");
            QCOMPARE(store.profileIDForActionResolution(chosen),
                     step.after ? step.after->profileID : chosen);
        }
    }

    // Only the latest binding is remembered, so returning to meeting A after C is a new assignment
    // and signals a third time. Starting A twice in a row would signal once.
    void rebindingTheSameValueStillSignals()
    {
        Store store;
        QSignalSpy changed(&store, &Store::currentChanged);
        store.recordingDidStart(meetingA, v1);
        store.recordingDidStart(meetingC, v1);
        store.recordingDidStart(meetingA, v1);
        QCOMPARE(changed.size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestResponseAssistantProfileBindingStore)
#include "tst_ResponseAssistantProfileBindingStore.moc"
