/*
 * Checks that deleting a meeting ends the profile binding made for it, while deleting a different
 * meeting leaves that binding in place. The link between the two stores is made first, and from
 * then on the test calls just the stores themselves and watches the deletion signal.
 */
#include "app/ProfileBindingWiring.h"
#include "assistant/ResponseAssistantProfileBindingStore.h"
#include "base/Uuid.h"
#include "meetings/MeetingStore.h"
#include "support/IsolatedHome.h"

#include <QSignalSpy>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;

class TestProfileBindingWiring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deletingTheBoundMeetingEndsTheBinding()
    {
        IsolatedHome home;
        MeetingStore meetings([](const QUuid &) {});
        ResponseAssistantProfileBindingStore bindings;
        connectProfileBindingToMeetings(meetings, bindings);

        Meeting a;
        a.id = Uuid::create();
        a.title = QStringLiteral("A");
        a.startedAt = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
        // Copied for its start time; the new id is what makes it a separate meeting in the store.
        Meeting c = a;
        c.id = Uuid::create();
        c.title = QStringLiteral("C");
        QVERIFY(meetings.save(a).ok());
        QVERIFY(meetings.save(c).ok());

        bindings.recordingDidStart(a.id, QStringLiteral("interview-v2"));
        QSignalSpy deleted(&meetings, &MeetingStore::meetingDeleted);
        QVERIFY(meetings.deleteMeeting(c).ok());
        QCOMPARE(deleted.size(), 1);
        // The signal was sent for the other meeting, so the binding must have compared ids rather
        // than ended on any deletion.
        QCOMPARE(bindings.current()->meetingID, a.id);

        QVERIFY(meetings.deleteMeeting(a).ok());
        QCOMPARE(deleted.size(), 2);
        QCOMPARE(deleted.at(1).at(0).value<QUuid>(), a.id);
        QVERIFY(!bindings.current());
        QCOMPARE(bindings.resolve(std::nullopt, QStringLiteral("interview")),
                 ResponseAssistantProfileBindingStore::Resolution::noMeetingAvailable());
    }
};

QTEST_GUILESS_MAIN(TestProfileBindingWiring)
#include "tst_ProfileBindingWiring.moc"
