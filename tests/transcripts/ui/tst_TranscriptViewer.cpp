/*
 * Tests the transcript window, its sidebar and its detail pane with real widgets and real files on
 * disk. A test saves meetings through the store, may write or damage their transcript files, and
 * then builds either a single TranscriptDetail or the whole window through controller(). It reads
 * the outcome from labels, models, the clipboard, the console or the folder listing. init() gives
 * each test a fresh home, clock and store, in an order that matters because the store works inside
 * that home.
 */
#include "ConsoleCapture.h"
#include "FakeFileManager.h"
#include "IsolatedHome.h"
#include "LogCapture.h"
#include "PrivateSessionBus.h"
#include "base/ManualClock.h"
#include "meetings/MeetingStore.h"
#include "platform/files/FileReveal.h"
#include "platform/paths/DataFolders.h"
#include "transcription/MeetingTranscript.h"
#include "transcripts/TranscriptFile.h"
#include "transcripts/TranscriptText.h"
#include "transcripts/ui/DetailPlaceholder.h"
#include "transcripts/ui/MeetingListModel.h"
#include "transcripts/ui/SegmentListModel.h"
#include "transcripts/ui/SegmentRow.h"
#include "transcripts/ui/TranscriptDetail.h"
#include "transcripts/ui/TranscriptSegmentsView.h"
#include "transcripts/ui/TranscriptViewer.h"
#include "transcripts/ui/TranscriptViewerWindowController.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;

namespace {

using Track = TranscriptSegment::Track;
using Label = TranscriptSegment::SpeakerLabel;

QDateTime local(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
}

// "Today" in these tests: Tuesday, 15 December 2026.
const QDateTime testNow = local(2026, 12, 15, 10, 0);

// The end and the confidence are fixed fillers, since no test here compares them.
TranscriptSegment segment(Track track, double start, const QString &text,
                          std::optional<Label> label = std::nullopt)
{
    TranscriptSegment result;
    result.track = track;
    result.start = start;
    result.end = start + 1;
    result.text = text;
    result.confidence = 0.9f;
    result.speakerLabel = label;
    return result;
}

// Full encoding turns a space into %20, for example, so the result can be compared as text with
// the URIs the file manager receives.
QString fileUri(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// An empty result can mean an empty file or one that did not open, so the load failure test asks
// isFile() before it compares contents.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces whatever the file held. It does not create folders, so the parent must exist, and a
// short write counts as failure.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Builds the path for a null id and cuts its last part, which leaves the folder that holds all the
// meeting folders: /r/id becomes /r. The listing is sorted by name, so two calls compare equal
// unless something was added, removed or renamed. A missing folder gives an empty list.
QStringList recordingsListing()
{
    return QDir(DataFolders::recordingsDirectoryPath(QUuid()).section(u'/', 0, -2))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

// Reads the first column for any role. A row without a value for the role gives an empty string
// and still takes its place, so results for different roles line up row by row.
QStringList rowTexts(const QAbstractItemModel &model, int role = Qt::DisplayRole)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts.append(model.index(row, 0).data(role).toString());
    return texts;
}

} // namespace

class TestTranscriptViewer : public QObject
{
    Q_OBJECT

private:
    // Declared before the store, so even without cleanup() it would be destroyed after it.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<MeetingStore> m_store;
    std::unique_ptr<ManualClock> m_clock;
    // Never asked in the tests that do not reveal.
    FileReveal m_noReveal {QDBusConnection(QStringLiteral("no bus"))};

    // The default length is one minute, and passing std::nullopt saves a meeting that is still
    // running. The meeting is returned so that a test can find its files and rows by id.
    Meeting save(const QString &title, const QDateTime &startedAt,
                 std::optional<qint64> lengthSeconds = 60)
    {
        Meeting meeting;
        meeting.id = QUuid::createUuid();
        meeting.title = title;
        meeting.startedAt = startedAt.toUTC();
        if (lengthSeconds)
            meeting.endedAt = meeting.startedAt.addSecs(*lengthSeconds);
        const auto saved = m_store->save(meeting);
        // QVERIFY leaves the function with a bare return, which does not compile in one that
        // returns a value, so a failed setup ends the run instead.
        if (!saved)
            qFatal("cannot save the meeting: %s", qPrintable(saved.error().description()));
        return meeting;
    }

    // Id and start are taken from the meeting, so the file agrees with the store. For a running
    // meeting the start also serves as the end.
    static void writeTranscript(const Meeting &meeting, const QList<TranscriptSegment> &segments)
    {
        MeetingTranscript transcript;
        transcript.formatVersion = MeetingTranscript::currentFormatVersion;
        transcript.meetingId = meeting.id;
        transcript.startedAt = meeting.startedAt;
        transcript.endedAt = meeting.endedAt.value_or(meeting.startedAt);
        transcript.segments = segments;
        transcript.engine = MeetingTranscript::engineName;
        const auto written = transcript.write(TranscriptFile::path(meeting.id));
        if (!written)
            qFatal("cannot write the transcript: %s", qPrintable(written.error()));
    }

    // Without an argument the controller gets m_noReveal. It is built on references to the store
    // and the clock, so a test keeps it in a local variable, which is gone before cleanup()
    // destroys the store.
    std::unique_ptr<TranscriptViewerWindowController> controller(FileReveal *reveal = nullptr)
    {
        return std::make_unique<TranscriptViewerWindowController>(*m_store, *m_clock,
                                                                  reveal ? *reveal : m_noReveal);
    }

private Q_SLOTS:
    // Runs once, ahead of init(). Day names, clock times and date formats expected below hold only
    // for this zone and this locale.
    void initTestCase()
    {
        qputenv("TZ", "America/New_York");
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // The home comes first, so that the store finds its folders inside it and not in the user's
    // own home. The clock stands still at testNow, which keeps Today and Yesterday the same
    // whenever the tests run.
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        m_clock = std::make_unique<ManualClock>(testNow.toUTC());
        m_store = std::make_unique<MeetingStore>([](const QUuid &) {});
        m_store->rescan();
    }

    // The store goes while its folders still exist. The clock can stay, because the next init()
    // replaces it.
    void cleanup()
    {
        m_store.reset();
        m_home.reset();
    }

    // The speech column decides which body is expected, the segment list or the notice that
    // nothing was said. The shown column is read only when speech is true, so the other rows leave
    // it empty.
    void copyPutsTheWholeTranscriptOnTheClipboard_data()
    {
        QTest::addColumn<QList<TranscriptSegment>>("segments");
        QTest::addColumn<QString>("copied");
        QTest::addColumn<bool>("speech");
        QTest::addColumn<QString>("shown"); // a text the body's document holds

        QTest::newRow("two speakers")
            << QList {segment(Track::mic, 5, QStringLiteral("Hello"), Label::you),
                      segment(Track::system, 9, QStringLiteral("Hi there"), Label::other)}
            << QStringLiteral("[0:05] You: Hello\n[0:09] Others: Hi there") << true
            << QStringLiteral("Hi there");
        // The two outputs differ for an empty text: the list shows "(silence)", while the copied
        // line has nothing after the colon and its space.
        QTest::newRow("silence beside speech")
            << QList {segment(Track::mic, 0, QString()),
                      segment(Track::system, 3, QStringLiteral("Yes"))}
            << QStringLiteral("[0:00] Speaker 1: \n[0:03] Speaker 2: Yes") << true
            << QStringLiteral("(silence)");
        // Without speech the list is not built, yet Copy stays enabled and still yields a line for
        // each segment.
        QTest::newRow("only silence") << QList {segment(Track::mic, 0, QString())}
                                      << QStringLiteral("[0:00] Speaker 1: ") << false << QString();
        QTest::newRow("no segments")
            << QList<TranscriptSegment> {} << QString() << false << QString();
        QTest::newRow("blanks and tabs")
            << QList {segment(Track::mic, 1, QStringLiteral("  ")),
                      segment(Track::system, 2, QStringLiteral("\t "))}
            << QStringLiteral("[0:01] Speaker 1:   \n[0:02] Speaker 2: \t ") << false << QString();
    }

    void copyPutsTheWholeTranscriptOnTheClipboard()
    {
        QFETCH(QList<TranscriptSegment>, segments);
        QFETCH(QString, copied);
        QFETCH(bool, speech);
        QFETCH(QString, shown);
        const Meeting meeting = save(QStringLiteral("Standup"), testNow.addSecs(-3600));
        // The detail reads the file while it is constructed, so the transcript has to be on disk
        // before that.
        writeTranscript(meeting, segments);

        TranscriptDetail detail(meeting, m_noReveal);
        QVERIFY(detail.transcript().has_value());
        QVERIFY(detail.copyButton()->isEnabled());
        // Exactly one of the two bodies exists, and the accessor of the other returns null. The
        // text checks below depend on this when they dereference.
        QCOMPARE(detail.segmentsView() != nullptr, speech);
        QCOMPARE(detail.noSpeechView() != nullptr, !speech);
        if (!speech)
            QCOMPARE(detail.noSpeechView()->text(), TranscriptText::noSpeechText);
        else
            QVERIFY(rowTexts(*detail.segmentsView()->model()).contains(shown));

        QClipboard *clipboard = QGuiApplication::clipboard();
        // Without this text the row with no segments would prove nothing, as a clipboard that was
        // never touched could be empty too.
        clipboard->setText(QStringLiteral("what was there before"));
        QTest::mouseClick(detail.copyButton(), Qt::LeftButton);
        QCOMPARE(clipboard->text(), copied);
        // Plain text must be the only format offered, so that pasting into a rich editor brings no
        // styling along.
        QCOMPARE(clipboard->mimeData()->formats(), QStringList {QStringLiteral("text/plain")});
    }

    // The damage column is a key for the chain of branches in the test, and the reason is a part
    // of the message that must appear. A key without a branch leaves the file intact, and the test
    // then fails because the transcript loads.
    void loadFailuresShowTheReasonAndChangeNothing_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no transcript.json")
            << QStringLiteral("remove") << QStringLiteral("does not exist");
        QTest::newRow("truncated")
            << QStringLiteral("truncate") << QStringLiteral("not valid JSON");
        QTest::newRow("corrupt bytes")
            << QStringLiteral("garbage") << QStringLiteral("not valid JSON");
        QTest::newRow("segment without track")
            << QStringLiteral("no track") << QStringLiteral("track");
        QTest::newRow("date not ISO-8601")
            << QStringLiteral("bad date") << QStringLiteral("startedAt");
        QTest::newRow("a folder in its place")
            << QStringLiteral("folder") << QStringLiteral("could not be read");
        QTest::newRow("meeting folder gone")
            << QStringLiteral("no folder") << QStringLiteral("does not exist");
    }

    // Starts from a valid transcript and spoils one thing, so the failure can only come from that.
    // The state of the disk is recorded after the damage and before the load, then compared again
    // at the end.
    void loadFailuresShowTheReasonAndChangeNothing()
    {
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        const Meeting meeting = save(QStringLiteral("Retro"), testNow.addSecs(-7200));
        writeTranscript(meeting, {segment(Track::mic, 5, QStringLiteral("Hello"), Label::you)});
        const QString path = TranscriptFile::path(meeting.id);
        QByteArray bytes = readAll(path);
        if (damage == QLatin1String("remove")) {
            QVERIFY(QFile::remove(path));
        } else if (damage == QLatin1String("truncate")) {
            // Half of the text lacks at least the closing brace of the outer object, so it cannot
            // parse.
            bytes.truncate(bytes.size() / 2);
        } else if (damage == QLatin1String("garbage")) {
            // The length is given because the literal ends in zero bytes: 8 bytes and 3 zeros make
            // 11. Without it the array would stop at the first zero.
            bytes = QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 11);
        } else if (damage == QLatin1String("no track")) {
            QJsonObject object = QJsonDocument::fromJson(bytes).object();
            QJsonArray segments = object.value(QStringLiteral("segments")).toArray();
            QJsonObject first = segments.first().toObject();
            // Makes sure the key is there under this name, as removing an absent key would change
            // nothing.
            QVERIFY(first.contains(QStringLiteral("track")));
            first.remove(QStringLiteral("track"));
            // The Qt JSON classes hand out copies, so the changed segment must be put back into
            // the array, and the array back into the object, before the text is written.
            segments.replace(0, first);
            object.insert(QStringLiteral("segments"), segments);
            bytes = QJsonDocument(object).toJson();
        } else if (damage == QLatin1String("bad date")) {
            const QByteArray iso = meeting.startedAt.toString(Qt::ISODate).toLatin1();
            // If the date were written in another form, the replacement would find nothing and the
            // file would stay valid.
            QVERIFY(bytes.contains(iso));
            // Changes every match, but the end is a minute later and has a different text, so only
            // the start is hit.
            bytes.replace(iso, "2025-12-13 09:05");
        } else if (damage == QLatin1String("folder")) {
            // The file has to go first, because mkdir() fails while something else has that name.
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir().mkdir(path));
        } else if (damage == QLatin1String("no folder")) {
            QVERIFY(QDir(DataFolders::recordingsDirectoryPath(meeting.id)).removeRecursively());
        }
        // Only the branches that edit bytes still have a file here. Writing in the others would
        // bring back a removed transcript, or fail because a folder is in the way or the parent is
        // gone.
        if (QFileInfo(path).isFile())
            QVERIFY(writeBytes(path, bytes));
        const QStringList listing = recordingsListing();
        const QStringList folder =
            QDir(DataFolders::recordingsDirectoryPath(meeting.id)).entryList(QDir::AllEntries);

        // Has to exist before the detail, because the load happens in the detail's constructor.
        LogCapture log;
        TranscriptDetail detail(meeting, m_noReveal);

        QVERIFY(!detail.transcript());
        QVERIFY(detail.loadErrorLabel());
        const QString shown = detail.loadErrorLabel()->text();
        QVERIFY2(shown.startsWith(QStringLiteral("Couldn't load transcript: ")), qPrintable(shown));
        QVERIFY2(shown.contains(reason), qPrintable(shown));
        // There is nothing to copy after a failed load, but Reveal still has a folder to open, so
        // only Copy is disabled.
        QVERIFY(!detail.copyButton()->isEnabled());
        QVERIFY(detail.revealButton()->isEnabled());
        QVERIFY(!detail.segmentsView());
        // Nothing is logged, written or created.
        QVERIFY(log.entries().isEmpty());
        if (QFileInfo(path).isFile())
            QCOMPARE(readAll(path), bytes);
        QCOMPARE(recordingsListing(), listing);
        QCOMPARE(QDir(DataFolders::recordingsDirectoryPath(meeting.id)).entryList(QDir::AllEntries),
                 folder);
    }

    // Reveal tries the transcript file, then the meeting's folder, then the folder of all
    // recordings. The three meetings each stop at a different step, and a fake file manager on a
    // private bus records what it was asked to show.
    void revealShowsTheFileElseItsFolder()
    {
        if (!PrivateSessionBus::available())
            QSKIP("dbus-daemon is not installed");
        PrivateSessionBus bus;
        QVERIFY(bus.start());
        // The fake must be registered before the first click, or the call would find no receiver.
        FakeFileManager fileManager(bus);
        QVERIFY(fileManager.isRegistered());
        FileReveal reveal(bus.connect());
        QSignalSpy called(&fileManager, &FakeFileManager::called);

        const Meeting withFile = save(QStringLiteral("With"), testNow.addSecs(-600));
        writeTranscript(withFile, {segment(Track::mic, 1, QStringLiteral("x"))});
        // Saved without a transcript, so its folder exists but the file does not.
        const Meeting withoutFile = save(QStringLiteral("Without"), testNow.addSecs(-1200));
        const Meeting deleted = save(QStringLiteral("Deleted"), testNow.addSecs(-1800));
        writeTranscript(deleted, {segment(Track::mic, 1, QStringLiteral("y"))});
        const QString root = DataFolders::recordingsRoot();

        TranscriptDetail first(withFile, reveal);
        QTest::mouseClick(first.revealButton(), Qt::LeftButton);
        // Each click is followed by a wait for its call. That keeps the recorded order equal to
        // the order of the clicks.
        QVERIFY(called.wait());
        TranscriptDetail second(withoutFile, reveal);
        QTest::mouseClick(second.revealButton(), Qt::LeftButton);
        QVERIFY(called.wait());

        // The folder goes while its detail is shown: neither a new detail's load nor
        // Reveal brings it back.
        TranscriptDetail third(deleted, reveal);
        // Proves that this detail loaded while the files were still there, so its Reveal has to
        // look again at the time of the click.
        QVERIFY(third.transcript());
        QVERIFY(QDir(DataFolders::recordingsDirectoryPath(deleted.id)).removeRecursively());
        const QStringList listing = recordingsListing();
        TranscriptDetail reloaded(deleted, reveal);
        QVERIFY(reloaded.loadError());
        // Clicks the older detail, not the reloaded one, because only the older one has seen the
        // file exist.
        QTest::mouseClick(third.revealButton(), Qt::LeftButton);
        QVERIFY(called.wait());
        QCOMPARE(recordingsListing(), listing);

        using Call = FakeFileManager::Call;
        // The last entry names the root because both the file and the folder of that meeting are
        // gone by then.
        const QList<Call> expected {
            {QStringLiteral("ShowItems"), {fileUri(TranscriptFile::path(withFile.id))}, QString()},
            {QStringLiteral("ShowFolders"),
             {fileUri(DataFolders::recordingsDirectoryPath(withoutFile.id))},
             QString()},
            {QStringLiteral("ShowFolders"), {fileUri(root)}, QString()},
        };
        // The whole list is compared, so an extra call fails the test as well as a wrong one.
        QCOMPARE(fileManager.calls, expected);
    }

    void revealFailureGoesToTheConsole()
    {
        // The data folder cannot exist: a file holds its place.
        const Meeting meeting = save(QStringLiteral("Gone"), testNow.addSecs(-600));
        const QString dataRoot = m_home->dataRoot();
        // Removing the folder and putting a file under the same name leaves no path that could be
        // shown, and none that could be created again.
        QVERIFY(QDir(dataRoot).removeRecursively());
        QVERIFY(writeBytes(dataRoot, "not a folder"));

        ConsoleCapture console;
        TranscriptDetail detail(meeting, m_noReveal);
        detail.revealInFileManager();
        // The transcript fails to load here as well, so a single line also shows that the load
        // itself prints nothing.
        QCOMPARE(console.lines().size(), 1);
        QVERIFY2(console.lines().first().startsWith(QStringLiteral("Reveal failed: ")),
                 qPrintable(console.lines().first()));
    }

    // With no meetings the sidebar model still has one row, which carries the placeholder text.
    void emptyStoreShowsItsPlaceholders()
    {
        auto windows = controller();
        windows->show();
        TranscriptViewer *viewer = windows->viewer();
        QCOMPARE(rowTexts(*viewer->model()), QStringList {QStringLiteral("No recordings yet")});
        // Without flags the row can be neither selected nor enabled, so it cannot be mistaken for
        // a meeting.
        QCOMPARE(viewer->model()->flags(viewer->model()->index(0)), Qt::NoItemFlags);
        QVERIFY(!viewer->selection());
        QVERIFY(!viewer->detail());
        QVERIFY(viewer->emptyDetail());
        QCOMPARE(viewer->emptyDetail()->text(), QStringLiteral("Select a recording"));
        QCOMPARE(viewer->emptyDetail()->symbol(), QStringLiteral("waveform"));
        QVERIFY(viewer->sidebar()->selectionModel()->selectedIndexes().isEmpty());
    }

    // Follows five meetings from the store through the model to the rows, then selects by mouse.
    // They cover a length under a minute, one of several minutes, a running meeting, and two
    // Sundays with the same day text in different years.
    void sidebarGroupsByDayWithTimesAndLengths()
    {
        // Saved oldest first: the store lists the newest first.
        const Meeting yearsAgo = save(QStringLiteral("Years ago"), local(2020, 12, 13, 9, 0), 3600);
        const Meeting sunday = save(QStringLiteral("Sunday"), local(2026, 12, 13, 14, 0), 3600);
        const Meeting lastNight =
            save(QStringLiteral("Last night"), local(2026, 12, 14, 23, 59), std::nullopt);
        const Meeting midnight = save(QStringLiteral("Midnight"), local(2026, 12, 15, 0, 0), 125);
        const Meeting morning = save(QStringLiteral("<b>x</b>"), local(2026, 12, 15, 9, 5), 30);
        m_store->rescan();

        auto windows = controller();
        windows->show();
        TranscriptViewer *viewer = windows->viewer();
        const MeetingListModel &model = *viewer->model();
        // Headers and meetings share one flat list. The meeting of 2020 has no header of its own,
        // because its day text equals that of the Sunday before now.
        QCOMPARE(rowTexts(model),
                 (QStringList {QStringLiteral("Today"), QStringLiteral("<b>x</b>"),
                               QStringLiteral("Midnight"), QStringLiteral("Yesterday"),
                               QStringLiteral("Last night"), QStringLiteral("Sunday, Dec 13"),
                               QStringLiteral("Sunday"), QStringLiteral("Years ago")}));
        // The entries line up with the rows above: a header has no subtitle, and the running
        // meeting shows its start without a length.
        QCOMPARE(rowTexts(model, MeetingListModel::SubtitleRole),
                 (QStringList {
                     QString(), QStringLiteral("9:05am · 1 min"), QStringLiteral("12:00am · 2 min"),
                     QString(), QStringLiteral("11:59pm"), QString(),
                     QStringLiteral("2:00pm · 60 min"), QStringLiteral("9:00am · 60 min")}));
        // Headers are not selectable; meetings are.
        for (int row = 0; row < model.rowCount(); ++row) {
            const bool header = model.kind(row) == MeetingListModel::RowKind::header;
            QCOMPARE(bool(model.flags(model.index(row)) & Qt::ItemIsSelectable), !header);
        }

        // The newest is selected; its header shows the length without the sidebar's floor.
        QCOMPARE(viewer->selection(), std::optional(morning.id));
        TranscriptDetail *detail = viewer->detail();
        QVERIFY(detail);
        // The pointer turns null once the old detail is deleted, so the check after the click
        // works whether it was deleted at once or is still waiting for deletion.
        const QPointer<TranscriptDetail> shown = detail;
        QCOMPARE(detail->titleLabel()->text(), QStringLiteral("<b>x</b>"));
        // A label left to detect the format itself would take this title for markup and show a
        // bold x.
        QCOMPARE(detail->titleLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(detail->startedLabel()->text(), QStringLiteral("Dec 15, 2026, 9:05\u202FAM"));
        // The meeting lasted 30 s, which is 0 whole minutes here and 1 min in the sidebar.
        QCOMPARE(detail->durationLabel()->text(), QStringLiteral("· 0 min"));

        // Clicking a row selects its meeting and builds its own detail.
        const QRect rect = viewer->sidebar()->visualRect(model.index(model.rowOf(lastNight.id)));
        // visualRect() is in viewport coordinates, so the click goes to the viewport and not to
        // the list widget around it.
        QTest::mouseClick(viewer->sidebar()->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(viewer->selection(), std::optional(lastNight.id));
        // Compared while the old one lives: a freed detail's address may be reused.
        QVERIFY(viewer->detail() && (shown.isNull() || viewer->detail() != shown));
        QCOMPARE(viewer->detail()->meetingId(), lastNight.id);
        // A running meeting has no length, so the label is hidden and not just left empty.
        QVERIFY(viewer->detail()->durationLabel()->isHidden());
        // A header click changes nothing.
        const QRect header = viewer->sidebar()->visualRect(model.index(0));
        QTest::mouseClick(viewer->sidebar()->viewport(), Qt::LeftButton, {}, header.center());
        QCOMPARE(viewer->selection(), std::optional(lastNight.id));
        // These meetings only need to exist in the store. The macros keep the compiler from
        // warning about the unused names.
        Q_UNUSED(sunday);
        Q_UNUSED(yearsAgo);
        Q_UNUSED(midnight);
    }

    // Covers what a row shows, how its label is coloured, how rows are copied from the keyboard,
    // and how a long text wraps.
    void rowsShowTimesAndTrackColouredLabels()
    {
        const Meeting meeting = save(QStringLiteral("Labels"), testNow.addSecs(-7200), 4000);
        // The last two segments carry labels that do not fit their tracks, mic with other and
        // system with you. A label colour taken from the speaker could not hide behind a matching
        // track.
        const QList<TranscriptSegment> segments {
            segment(Track::mic, 1, QStringLiteral("a")),
            segment(Track::system, 2, QStringLiteral("<i>b</i>")),
            segment(Track::mic, 3, QStringLiteral("c ").repeated(400), Label::other),
            segment(Track::system, 3725.9, QStringLiteral("d"), Label::you)};
        writeTranscript(meeting, segments);
        TranscriptDetail detail(meeting, m_noReveal);
        TranscriptSegmentsView *view = detail.segmentsView();
        QVERIFY(view);
        const QAbstractItemModel &model = *view->model();
        QCOMPARE(rowTexts(model, SegmentListModel::TimeRole),
                 (QStringList {QStringLiteral("0:01"), QStringLiteral("0:02"),
                               QStringLiteral("0:03"), QStringLiteral("62:05")}));
        QCOMPARE(rowTexts(model, SegmentListModel::LabelRole),
                 (QStringList {QStringLiteral("Speaker 1"), QStringLiteral("Speaker 2"),
                               QStringLiteral("Others"), QStringLiteral("You")}));
        // Texts are shown as typed, markup included.
        QCOMPARE(rowTexts(model),
                 (QStringList {QStringLiteral("a"), QStringLiteral("<i>b</i>"),
                               QStringLiteral("c ").repeated(400), QStringLiteral("d")}));

        // The colour follows the track, not the speaker.
        const QPalette palette = view->palette();
        const QColor orange = QColor::fromRgbF(1.0, 149.0 / 255.0, 0.0);
        // The mic colour comes from the palette and follows the desktop theme, while the system
        // track has a fixed orange.
        QCOMPARE(SegmentRow::labelColour(Track::mic, palette), palette.color(QPalette::Highlight));
        QCOMPARE(SegmentRow::labelColour(Track::system, palette), orange);
        // If the theme's highlight were this same orange, the two checks above could not tell the
        // tracks apart.
        QVERIFY(palette.color(QPalette::Highlight) != orange);
        for (int row = 0; row < model.rowCount(); ++row)
            QCOMPARE(Track(model.index(row, 0).data(SegmentListModel::TrackRole).toInt()),
                     segments[row].track);

        // Rows are selectable and copy in the Copy button's form.
        detail.resize(700, 500);
        detail.show();
        view->setFocus();
        // The shortcuts go to the view, which needs the focus first. The result must equal that of
        // the Copy button, so both ways have to share one text form.
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), TranscriptText::copyText(segments));
        // A long text wraps within the width: its row is taller, never wider.
        view->doItemsLayout();
        const QRect oneLine = view->visualRect(model.index(1, 0));
        const QRect wrapped = view->visualRect(model.index(2, 0));
        QVERIFY(oneLine.height() > 0);
        // The long text has 800 characters and cannot fit on one line of a 700 pixel window.
        // Demanding more than three times the height leaves room for fonts of different sizes.
        QVERIFY2(
            wrapped.height() > 3 * oneLine.height(),
            qPrintable(QStringLiteral("%1 vs %2").arg(wrapped.height()).arg(oneLine.height())));
        QVERIFY(view->horizontalScrollBar()->maximum() == 0);
    }

    // The window is created by the first show() and then reused. The test keeps the raw pointers
    // and compares them later, which works only because closing hides the window.
    void windowIsBuiltOnceAndKept()
    {
        const Meeting older = save(QStringLiteral("Older"), testNow.addSecs(-7200));
        const Meeting newer = save(QStringLiteral("Newer"), testNow.addSecs(-3600));
        auto windows = controller();
        QVERIFY(!windows->window());

        windows->show();
        QWidget *window = windows->window();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Transcripts"));
        QCOMPARE(window->size(), QSize(900, 600));
        QCOMPARE(window->minimumSize(), QSize(780, 520));
        // With this attribute close() would delete the window, and the pointers compared below
        // would dangle.
        QVERIFY(!window->testAttribute(Qt::WA_DeleteOnClose));
        // Without an id the first show() picks the newest meeting.
        QCOMPARE(windows->viewer()->selection(), std::optional(newer.id));
        QCOMPARE(windows->viewer()->sidebar()->width(), TranscriptViewer::sidebarInitialWidth);
        QCOMPARE(windows->viewer()->sidebar()->minimumWidth(),
                 TranscriptViewer::sidebarMinimumWidth);
        QCOMPARE(windows->viewer()->sidebar()->maximumWidth(),
                 TranscriptViewer::sidebarMaximumWidth);

        // An id given to an open window moves the selection without building a second window.
        windows->show(older.id);
        QCOMPARE(windows->window(), window);
        QCOMPARE(windows->viewer()->selection(), std::optional(older.id));
        TranscriptDetail *detail = windows->viewer()->detail();
        QCOMPARE(detail->meetingId(), older.id);

        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
        windows->show();
        QCOMPARE(windows->window(), window);
        QVERIFY(window->isVisible());
        // A later show() without an id keeps the last selection. Falling back to the default would
        // give the newer meeting.
        QCOMPARE(windows->viewer()->selection(), std::optional(older.id));
        // The same object is still there, so reopening does not build the detail anew.
        QCOMPARE(windows->viewer()->detail(), detail);
    }

    // The chosen meeting is the middle one of three, so picking the first or the last row by
    // default would not pass.
    void firstShowForAMeetingSelectsIt()
    {
        save(QStringLiteral("Older"), testNow.addSecs(-7200));
        const Meeting chosen = save(QStringLiteral("Chosen"), testNow.addSecs(-5400));
        save(QStringLiteral("Newest"), testNow.addSecs(-3600));
        auto windows = controller();
        windows->show(chosen.id);
        QCOMPARE(windows->viewer()->selection(), std::optional(chosen.id));
        QCOMPARE(windows->viewer()->detail()->meetingId(), chosen.id);
        const QModelIndexList selected =
            windows->viewer()->sidebar()->selectionModel()->selectedIndexes();
        // The highlighted row is kept by the list's own selection model, apart from the viewer's
        // selection, so both are checked. One index also rules out a newest row left selected
        // beside it.
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().data(MeetingListModel::MeetingIdRole).value<QUuid>(), chosen.id);
    }

    // Changes the store under an open window, first by adding a newer meeting and then by deleting
    // the one on show. The selection has to stay with the meeting's id through both.
    void followsTheStoreLive()
    {
        const Meeting shown = save(QStringLiteral("Shown"), local(2026, 12, 14, 15, 0));
        m_store->startWatching();
        auto windows = controller();
        windows->show();
        TranscriptViewer *viewer = windows->viewer();
        TranscriptDetail *detail = viewer->detail();
        QCOMPARE(detail->meetingId(), shown.id);

        // A meeting folder copied in from elsewhere.
        Meeting copied;
        copied.id = QUuid::createUuid();
        copied.title = QStringLiteral("Copied in");
        copied.startedAt = local(2026, 12, 15, 8, 0).toUTC();
        // The folder is filled elsewhere and then renamed into place, so the store never sees it
        // without its meeting.json.
        const QString outside = m_home->root() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(writeBytes(outside + QStringLiteral("/meeting.json"), copied.encoded()));
        QSignalSpy changed(m_store.get(), &MeetingStore::meetingsChanged);
        QVERIFY(QDir().rename(outside, DataFolders::recordingsDirectoryPath(copied.id)));
        // The change is noticed through the event loop, so the check is repeated while events are
        // processed.
        QTRY_VERIFY(m_store->meeting(copied.id).has_value());

        // The new meeting opens a Today group above the old rows and pushes them down. A selection
        // held by row number would now point at something else.
        QCOMPARE(rowTexts(*viewer->model()).mid(0, 2),
                 (QStringList {QStringLiteral("Today"), QStringLiteral("Copied in")}));
        QCOMPARE(viewer->selection(), std::optional(shown.id));
        // The same object shows that an unrelated change does not rebuild the detail, which would
        // lose the reader's place.
        QCOMPARE(viewer->detail(), detail);
        const QModelIndexList selected = viewer->sidebar()->selectionModel()->selectedIndexes();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().data(MeetingListModel::MeetingIdRole).value<QUuid>(), shown.id);

        // The selected meeting is deleted: the id stays, the detail empties.
        QVERIFY(m_store->deleteMeeting(shown).ok());
        // Checked right after the deletion without waiting, so the viewer must have been updated
        // by the time deleteMeeting() returns.
        QVERIFY(!viewer->detail());
        QVERIFY(viewer->emptyDetail());
        QCOMPARE(viewer->emptyDetail()->text(), QStringLiteral("Select a recording"));
        // The id outlives the row: the viewer keeps it although the sidebar has nothing left to
        // highlight.
        QCOMPARE(viewer->selection(), std::optional(shown.id));
        QVERIFY(viewer->sidebar()->selectionModel()->selectedIndexes().isEmpty());
    }
};

// Widgets, the clipboard and mouse events need a full QApplication, so this test requires a Qt
// platform plugin that can start.
QTEST_MAIN(TestTranscriptViewer)
#include "tst_TranscriptViewer.moc"
