/*
 * Checks the journal of assistant triggers, from the single record to the files on disk. make()
 * builds a TriggerJournalEntry from an Inputs value, and the first tests look at its JSON form,
 * its reading back and its file name. The later ones call write(), pruneOlderThan() and
 * deleteEntries() on the journal folder of an isolated home. Writing can go on in the background,
 * so the tests call waitForBackgroundWork(), mostly through journalNames(), before they look at
 * the folder.
 */
#include "IsolatedHome.h"
#include "assistant/ResponseAssistantController.h"
#include "assistant/TriggerJournal.h"
#include "base/JsonWriter.h"
#include "base/ManualClock.h"
#include "base/Uuid.h"
#include "platform/paths/DataFolders.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTest>
#include <QTimeZone>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// Both ids contain hex letters, so the tests can tell upper-case from lower-case spelling.
const QUuid meetingM = QUuid::fromString(QStringLiteral("{5e1c0a77-0003-4b2b-9c9c-00000000000c}"));
const QUuid meetingN = QUuid::fromString(QStringLiteral("{5e1c0a77-0004-4b2b-9c9c-00000000000d}"));

// 23:30 on 4 March in Los Angeles is already 5 March in UTC.
const QDateTime lateEvening(QDate(2026, 3, 4), QTime(23, 30),
                            QTimeZone(QByteArrayLiteral("America/Los_Angeles")));

// The defaults describe a finished answer in a meeting, so a test sets only the fields it is
// about.
struct Inputs
{
    // The outer blanks show that the text is stored untrimmed, and the slash shows that it is
    // written without a backslash.
    std::optional<QString> responseContent = QStringLiteral("  Ship a/b on Friday.\n");
    std::optional<QString> stopReason = QStringLiteral("endTurn");
    std::optional<QString> errorMessage;
    ResponseDiagnostics diagnostics;
    QList<ResponseAssistantProfile::LoadedContext::FileEntry> files;
    std::optional<TriggerJournalEntry::PreWarmRecord> preWarm;
    std::optional<AttributionHealth> attribution;
    // When unset, the entry belongs to no meeting.
    std::optional<QUuid> meeting = meetingM;
};

// Everything not taken from Inputs is fixed here, so two calls with equal inputs give entries that
// compare equal.
TriggerJournalEntry make(const Inputs &in = {})
{
    auto entry = TriggerJournalEntry::makeResponseAssistantEntry(
        in.meeting.value_or(QUuid()), lateEvening, QStringLiteral("1.4 (57)"),
        QStringLiteral("claude-x"), true, QStringLiteral("default"), QStringLiteral("answer"),
        QStringLiteral("SYSTEM"), QString(), QStringLiteral("USER"), in.responseContent,
        in.stopReason, in.errorMessage, in.diagnostics, false, in.files,
        QStringLiteral("0123456789ab"), in.preWarm, QStringLiteral("threaded"),
        TriggerJournalEntry::ThreadState {2, 4, std::nullopt}, false, in.attribution);
    // The factory is handed a null id in this case; clearing the field afterwards makes the entry
    // one without a meeting.
    if (!in.meeting)
        entry.meetingId.reset();
    return entry;
}

// Waits for pending work first, since otherwise the listing could miss a file or show one about to
// go. Hidden files are listed too, so a leftover under a dotted name would be noticed.
QStringList journalNames()
{
    TriggerJournal::waitForBackgroundWork();
    return QDir(DataFolders::responseAssistantJournalDirectory())
        .entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Puts a file of the given name and age into the journal folder. Its content names no meeting and
// no time, so pruning and deleting have only the name and the modification time to go by.
void plant(const QString &name, const QDateTime &modified)
{
    QFile file(DataFolders::responseAssistantJournalDirectory() + u'/' + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{}");
    // Written out first, so closing does not touch the time again.
    QVERIFY(file.flush());
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

} // namespace

class TestTriggerJournal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so every one starts with its
    // own home.
    void init() { m_home = std::make_unique<IsolatedHome>(); }
    // The order matters: background work has to end while the home still exists, and before the
    // hook is cleared, since a held write may still be inside it. The hook is static and would
    // otherwise carry over into the next test.
    void cleanup()
    {
        TriggerJournal::waitForBackgroundWork();
        TriggerJournal::setBeforeCommitHook({});
        m_home.reset();
    }

    // An entry counts as answered when its text has a visible character, there is no error and the
    // stop reason is not a refusal. A missing stop reason does not count against it.
    void answerKeysNeedAVisibleAnswer_data()
    {
        QTest::addColumn<std::optional<QString>>("content");
        QTest::addColumn<std::optional<QString>>("stopReason");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<bool>("answered");

        const auto text = std::optional(QStringLiteral("  Ship it.\n"));
        const auto endTurn = std::optional(QStringLiteral("endTurn"));
        const std::optional<QString> none;
        QTest::newRow("answer, kept untrimmed") << text << endTurn << none << true;
        QTest::newRow("answer without a stop event") << text << none << none << true;
        QTest::newRow("failure after some text")
            << text << none << std::optional(QStringLiteral("LLM stream failed: x")) << false;
        QTest::newRow("refusal with text")
            << text << std::optional(QStringLiteral("refusal")) << none << false;
        // The ideographic space U+3000 counts as blank too, so nothing visible is left.
        QTest::newRow("blanks and line breaks")
            << std::optional(QStringLiteral(" \n\t\u3000")) << endTurn << none << false;
        QTest::newRow("no content") << none << endTurn << none << false;
    }

    void answerKeysNeedAVisibleAnswer()
    {
        QFETCH(std::optional<QString>, content);
        QFETCH(std::optional<QString>, stopReason);
        QFETCH(std::optional<QString>, error);
        QFETCH(bool, answered);

        Inputs in;
        in.responseContent = content;
        in.stopReason = stopReason;
        in.errorMessage = error;
        const QJsonObject json = make(in).toJson();

        // The three answer keys appear together or not at all.
        for (const char *key : {"response", "responseContent", "rawResponseApproximation"})
            QCOMPARE(json.contains(QLatin1StringView(key)), answered);
        if (answered) {
            QCOMPARE(json.value("responseContent").toString(), *content);
            QCOMPARE(json.value("rawResponseApproximation").toString(), *content);
            // The whole text goes into tier2; the other tiers are present but empty.
            QCOMPARE(json.value("response").toObject(),
                     (QJsonObject {{"tier1", ""}, {"tier2", *content}, {"tier3", ""}}));
        }
        QCOMPARE(json.value("stopReason").toString(), stopReason.value_or(QString()));
        // A missing key also reads as an empty string above, so its absence needs a check of its
        // own.
        QCOMPARE(json.contains("stopReason"), stopReason.has_value());
        QCOMPARE(json.contains("errorMessage"), error.has_value());
    }

    // Follows the record from its smallest form to its fullest, through the written bytes and
    // back. Fields that are not set must leave their key out, apart from contextFiles and
    // diagnostics, which stay as an empty array and an empty object.
    void documentForm()
    {
        // Nothing measured, no files, no attribution: the smallest record.
        Inputs sparse;
        sparse.stopReason.reset();
        const QJsonObject small = make(sparse).toJson();
        QCOMPARE(small.value("diagnostics").toObject(), QJsonObject());
        QVERIFY(!small.contains("cacheCreationTokens"));
        QCOMPARE(small.value("contextFiles").toArray(), QJsonArray());
        // These are the 2 and 4 set in make(); the unset third member adds no key.
        QCOMPARE(small.value("threadState").toObject(),
                 (QJsonObject {{"messageCount", 4}, {"turnIndex", 2}}));
        QCOMPARE(small.value("schemaVersion").toInteger(), 12);
        // Los Angeles is eight hours behind UTC on this date, so 23:30 on the 4th becomes 07:30 on
        // the 5th.
        QCOMPARE(small.value("firedAt").toString(), QStringLiteral("2026-03-05T07:30:00Z"));
        QCOMPARE(small.value("meetingId").toString(),
                 QStringLiteral("5E1C0A77-0003-4B2B-9C9C-00000000000C"));
        QCOMPARE(small.value("validationRetryOccurred"), QJsonValue(false));

        // Every key the engine can fill.
        Inputs full;
        // This value is expected at the top level of the JSON under the name cacheCreationTokens.
        full.diagnostics.cacheCreateTokens = 300;
        full.diagnostics.totalMs = 1200;
        full.files = {{QStringLiteral("a.md"), 42}};
        // One minute before the trigger, hence 07:29:00Z in the check below. The two unset members
        // must not appear as null.
        full.preWarm = TriggerJournalEntry::PreWarmRecord {lateEvening.addSecs(-60),
                                                           800,
                                                           true,
                                                           2048,
                                                           std::nullopt,
                                                           std::nullopt,
                                                           QStringLiteral("default"),
                                                           QStringLiteral("default")};
        full.attribution = AttributionHealth {true, false, 3, 1, 0, 2, 5};
        const TriggerJournalEntry entry = make(full);
        const QJsonObject json = entry.toJson();
        // 28 keys in all; an answer has no errorMessage and the engine never
        // writes validationViolations.
        QCOMPARE(json.keys().size(), 26);
        QVERIFY(!json.contains("validationViolations"));
        QCOMPARE(json.value("cacheCreationTokens").toInteger(), 300);
        QCOMPARE(json.value("preWarm").toObject().value("firedAt").toString(),
                 QStringLiteral("2026-03-05T07:29:00Z"));

        const QByteArray bytes = JsonWriter::pretty(json, JsonWriter::Slash::plain);
        QVERIFY(bytes.contains("\"  Ship a/b on Friday.\\n\""));
        QVERIFY(!bytes.contains("\\/"));
        QVERIFY(!bytes.contains("null"));
        // Sorted at every level: each object's keys, in the order written.
        QList<QStringList> open;
        static const QRegularExpression keyLine(QStringLiteral("^\\s*\"(\\w+)\" :"));
        for (const QByteArray &line : bytes.split('\n')) {
            const auto match = keyLine.match(QString::fromUtf8(line));
            // The key is noted before a new list is opened, because in a line such as
            // "threadState" : { the key belongs to the outer object. The very first brace has no
            // key and no list yet.
            if (match.hasMatch() && !open.isEmpty())
                open.last() << match.captured(1);
            if (line.endsWith('{'))
                open.append(QStringList());
            // Also matches a closing brace followed by a comma. The object is complete here, so
            // its keys can be compared with a sorted copy and its list dropped, which makes the
            // outer object current again.
            if (line.trimmed().startsWith('}')) {
                QStringList sorted = open.last();
                sorted.sort();
                QCOMPARE(open.last(), sorted);
                open.removeLast();
            }
        }

        // Read back, the record is whole; a missing required key is refused.
        QJsonParseError error;
        const QJsonObject parsed = QJsonDocument::fromJson(bytes, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        const auto read = TriggerJournalEntry::fromJson(parsed);
        QVERIFY2(read.ok(), qPrintable(read.ok() ? QString() : read.error()));
        QCOMPARE(*read, entry);
        // Each round starts from the whole record, so the one removed key is the only cause for
        // refusal.
        for (const char *key : {"model", "diagnostics", "contextFiles", "systemPromptTail"}) {
            QJsonObject broken = parsed;
            broken.remove(QLatin1StringView(key));
            QVERIFY2(!TriggerJournalEntry::fromJson(broken).ok(), key);
        }
        QJsonObject wrongType = parsed;
        wrongType.insert("retryOccurred", "no");
        QVERIFY(!TriggerJournalEntry::fromJson(wrongType).ok());
        QJsonObject localDate = parsed;
        // Without the Z the text does not say which instant is meant, so it is refused.
        localDate.insert("firedAt", "2026-03-05T07:30:00");
        QVERIFY(!TriggerJournalEntry::fromJson(localDate).ok());
    }

    void appVersion_data()
    {
        QTest::addColumn<QString>("shortVersion");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("expected");

        QTest::newRow("both") << "1.4"
                              << "57"
                              << "1.4 (57)";
        // A missing build still leaves a usable version, whereas without the version the build
        // number alone is dropped and the result is unknown.
        QTest::newRow("no build") << "1.4"
                                  << ""
                                  << "1.4 (?)";
        QTest::newRow("no version") << ""
                                    << "57"
                                    << "unknown";
    }

    void appVersion()
    {
        QFETCH(QString, shortVersion);
        QFETCH(QString, build);
        QFETCH(QString, expected);
        QCOMPARE(ResponseAssistantController::appVersion(shortVersion, build), expected);
    }

    void fileNames()
    {
        const TriggerJournalEntry entry = make();
        const QString first = TriggerJournal::fileName(entry);
        const QString second = TriggerJournal::fileName(entry);
        // 19 characters of time, 36 of id, 8 hex digits, two underscores and .json make 70. Colons
        // in the time become hyphens.
        QCOMPARE(first.size(), 70);
        QVERIFY(QRegularExpression(
                    QStringLiteral("^2026-03-05T07-30-00_5E1C0A77-0003-4B2B-9C9C-00000000000C_"
                                   "[0-9A-F]{8}\\.json$"))
                    .match(first)
                    .hasMatch());
        // The first 57 characters run up to and including the second underscore, so only the 8
        // digits may differ between two names for the same entry. They keep two entries of one
        // second apart.
        QCOMPARE(first.left(57), second.left(57));
        QVERIFY(first != second);

        Inputs noMeeting;
        noMeeting.meeting.reset();
        const QString other = TriggerJournal::fileName(make(noMeeting));
        // no-meeting is 26 characters shorter than an id, so 70 becomes 44.
        QCOMPARE(other.size(), 44);
        QVERIFY(other.startsWith(u"2026-03-05T07-30-00_no-meeting_"));
    }

    // One name in the listing also means that no temporary file was left beside the finished one.
    void writeLandsOneFile()
    {
        TriggerJournal::write(make());
        const QStringList names = journalNames();
        QCOMPARE(names.size(), 1);
        QFile file(DataFolders::responseAssistantJournalDirectory() + u'/' + names.first());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto read =
            TriggerJournalEntry::fromJson(QJsonDocument::fromJson(file.readAll()).object());
        QVERIFY(read.ok());
        QCOMPARE(*read, make());
    }

    void pruneKeepsTheLastDayAndOtherNames()
    {
        ManualClock clock(lateEvening);
        // A file exactly 30 days old is kept and one a second older goes. Past that limit only
        // names ending in lower-case .json are removed, hidden ones included.
        const QDateTime edge = lateEvening.addDays(-30);
        plant(QStringLiteral("edge.json"), edge);
        plant(QStringLiteral("older.json"), edge.addSecs(-1));
        plant(QStringLiteral(".hidden.x.json"), edge.addDays(-10));
        plant(QStringLiteral("old.JSON"), edge.addDays(-10));
        plant(QStringLiteral("notes.txt"), edge.addDays(-10));
        plant(QStringLiteral("json"), edge.addDays(-10));
        plant(QStringLiteral("fresh.json"), lateEvening);

        TriggerJournal::pruneOlderThan(30, clock);

        QCOMPARE(journalNames(),
                 (QStringList {"edge.json", "fresh.json", "json", "notes.txt", "old.JSON"}));
    }

    // Any file with the id in its name goes, whatever stands around it and whatever its suffix.
    // The match is case-sensitive, so the lower-case spelling stays, as do other meetings and
    // entries without one.
    void deleteEntriesTakesEveryFileOfTheMeeting()
    {
        const QString m = Uuid::toString(meetingM);
        const QString n = Uuid::toString(meetingN);
        for (const QString &name : {"2026-03-05T07-30-00_" + m + "_0000000A.json", "x" + m + ".tmp",
                                    m, "2026-03-05T07-30-00_" + n + "_0000000B.json",
                                    QStringLiteral("2026-03-05T07-30-00_no-meeting_0000000C.json"),
                                    "lower-" + m.toLower() + ".json"})
            plant(name, lateEvening);

        TriggerJournal::deleteEntries(meetingM);

        QCOMPARE(journalNames(),
                 (QStringList {"2026-03-05T07-30-00_" + n + "_0000000B.json",
                               QStringLiteral("2026-03-05T07-30-00_no-meeting_0000000C.json"),
                               "lower-" + m.toLower() + ".json"}));
    }

    // Stops a write just before its file gets the final name, deletes the meeting meanwhile and
    // then lets the write go on. The file must not appear after the deletion.
    void aWriteHeldAtItsRenameNeverOutlivesItsMeeting()
    {
        const QUuid meeting = Uuid::create();
        Inputs in;
        in.meeting = meeting;
        QSemaphore atRename;
        QSemaphore goOn;
        // The hook reports that the write has arrived and then blocks it. It refers to the local
        // semaphores, so it must not run once this function has returned.
        TriggerJournal::setBeforeCommitHook([&](const QString &) {
            atRename.release();
            goOn.acquire();
        });
        TriggerJournal::write(make(in));
        // The time limit turns a write that never reaches the hook into a failure instead of a
        // hang.
        QVERIFY(atRename.tryAcquire(1, 10'000));

        // This has to return while the write is still held: goOn is released only afterwards, so
        // waiting for the write here would never end.
        TriggerJournal::deleteEntries(meeting);
        goOn.release();
        QVERIFY(journalNames().isEmpty());

        // Other meetings still get their files.
        TriggerJournal::setBeforeCommitHook({});
        in.meeting = Uuid::create();
        TriggerJournal::write(make(in));
        QCOMPARE(journalNames().size(), 1);
    }

    // Puts a plain file where the journal folder should be, so nothing can be created below it.
    // Writing, pruning and deleting must all come back without replacing that file.
    void unwritableFolderWritesNothing()
    {
        const QString folder = DataFolders::responseAssistantJournalDirectory();
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        TriggerJournal::write(make());
        TriggerJournal::pruneOlderThan(30, ManualClock(lateEvening));
        TriggerJournal::deleteEntries(Uuid::create());
        TriggerJournal::waitForBackgroundWork();

        QVERIFY(QFileInfo(folder).isFile());
        // The parent folder is checked as well, so a temporary file written beside the blocked
        // path would show up.
        QCOMPARE(QDir(QFileInfo(folder).path()).entryList(QDir::Files | QDir::NoDotAndDotDot),
                 QStringList {QStringLiteral("journal")});
    }

private:
    // Exists only between init() and cleanup().
    std::unique_ptr<IsolatedHome> m_home;
};

QTEST_GUILESS_MAIN(TestTriggerJournal)
#include "tst_TriggerJournal.moc"
