#include "assistant/ResponseAssistantProfile.h"
#include "base/FileSystemError.h"
#include "base/ManualClock.h"
#include "platform/paths/DataFolders.h"
#include "support/IsolatedHome.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTest>

#include <memory>

using namespace quenrow;
using namespace quenrow::test;

namespace {

using LoadedContext = ResponseAssistantProfile::LoadedContext;
using FileEntry = LoadedContext::FileEntry;
using Marker = ResponseAssistantProfile::RoundMarker;
using Files = QMap<QString, QByteArray>;

// 2026-03-02 10:00 UTC, inside the window used below.
const QDateTime now(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
const QString inWindow = QStringLiteral("2026-03-02T09:30:00Z to 2026-03-02T11:00:00Z");
const QString pastWindow = QStringLiteral("2026-03-01T09:00:00Z to 2026-03-01T10:00:00Z");

QByteArray frontMatter(const QString &lines)
{
    return ("---\n" + lines + "\n---\nDossier.\n").toUtf8();
}

QStringList names(const LoadedContext &loaded)
{
    QStringList result;
    for (const FileEntry &entry : loaded.files)
        result << entry.name;
    return result;
}

} // namespace

class TestResponseAssistantContext : public QObject
{
    Q_OBJECT

    std::unique_ptr<IsolatedHome> m_home;
    QString m_folder;

    void write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_folder + u'/' + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    LoadedContext load()
    {
        ManualClock clock(now);
        return ResponseAssistantProfile::profile(QStringLiteral("interview-v2"))
            .loadContextWithInventory(clock);
    }

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        m_folder = DataFolders::responseAssistantContextDirectory(QStringLiteral("interview"));
    }
    void cleanup() { m_home.reset(); }

    void listsContextFilesByLowerCaseName()
    {
        for (const char *name : {"b.md", "A.md", "c.txt", "Notes.MD", "x.pdf", ".hidden.md",
                                 "sub/y.md", "d.markdown", "md"})
            write(QString::fromLatin1(name), "text");
        QDir(m_folder).mkdir(QStringLiteral("folder.md"));
        const LoadedContext loaded = load();
        QCOMPARE(names(loaded), (QStringList {"A.md", "b.md", "c.txt", "d.markdown", "Notes.MD"}));
    }

    void blockLayoutAndInventory()
    {
        write(QStringLiteral("a.md"), "abcd");
        write(QStringLiteral("\u00e9.txt"), "\xc3\xa9\r\n");
        const LoadedContext loaded = load();
        QCOMPARE(loaded.text,
                 QStringLiteral("\n\n---\n# a.md\n\nabcd\n\n---\n# \u00e9.txt\n\n\u00e9\r\n"));
        QCOMPARE(loaded.files, (QList<FileEntry> {{"a.md", 18}, {"\u00e9.txt", 8 + 6 + 2 + 4}}));
        QCOMPARE(loaded.files.at(0).toJson(), (QJsonObject {{"bytes", 18}, {"name", "a.md"}}));
        QCOMPARE(FileEntry::fromJson(loaded.files.at(1).toJson()).value(), loaded.files.at(1));
        QVERIFY(!FileEntry::fromJson(QJsonObject {{"name", "a.md"}}).ok());
        QVERIFY(!FileEntry::fromJson(QJsonObject {{"bytes", 3}}).ok());
        QCOMPARE(ResponseAssistantProfile::profile(QStringLiteral("interview")).loadContext(),
                 loaded.text);
    }

    void emptyOrUnusableFolders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty folder") << QString() << QByteArray();
        QTest::newRow("only a PDF") << "cv.pdf" << QByteArray("%PDF");
        QTest::newRow("not UTF-8") << "latin.md" << QByteArray("caf\xe9");
        QTest::newRow("truncated sequence") << "cut.md" << QByteArray("ab\xe2\x82");
    }
    void emptyOrUnusableFolders()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        LogCapture log;
        if (!name.isEmpty())
            write(name, bytes);
        const LoadedContext loaded = load();
        QCOMPARE(loaded.text, QString());
        QVERIFY(loaded.files.isEmpty());
        QVERIFY(log.messages(QStringLiteral("ResponseAssistantProfile")).isEmpty());
    }

    void sizeLimits_data()
    {
        QTest::addColumn<QList<qint64>>("sizes"); // files f0.md, f1.md, ... of these sizes
        QTest::addColumn<QStringList>("loaded");
        QTest::addColumn<QStringList>("logged");

        QTest::newRow("exactly the per-file cap is read, then too big in total")
            << QList<qint64> {1'000'000} << QStringList {}
            << QStringList {"Context truncated at 0 bytes; skipping f0.md"};
        QTest::newRow("one byte over the per-file cap")
            << QList<qint64> {1'000'001} << QStringList {}
            << QStringList {"Skipping f0.md: 1000001 bytes exceeds per-file cap 1000000"};
        // f0's block is 499,990 bytes: 15 bytes of heading and 499,975 of content.
        QTest::newRow("total stops at the first overflow")
            << QList<qint64> {499'975, 100, 1} << QStringList {"f0.md"}
            << QStringList {"Context truncated at 499990 bytes; skipping f1.md"};
        QTest::newRow("a big file is skipped, later ones load")
            << QList<qint64> {2'000'000, 1} << QStringList {"f1.md"}
            << QStringList {"Skipping f0.md: 2000000 bytes exceeds per-file cap 1000000"};
        QTest::newRow("exactly the total")
            << QList<qint64> {499'985} << QStringList {"f0.md"} << QStringList {};
    }
    void sizeLimits()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(QStringList, loaded);
        QFETCH(QStringList, logged);
        for (qsizetype i = 0; i < sizes.size(); ++i)
            write(QStringLiteral("f%1.md").arg(i), QByteArray(sizes.at(i), 'x'));
        LogCapture log;
        const LoadedContext result = load();
        QCOMPARE(names(result), loaded);
        QCOMPARE(log.messages(QStringLiteral("ResponseAssistantProfile")), logged);
        for (const LogCapture::Entry &entry : log.entries())
            QCOMPARE(entry.type, QtCriticalMsg);
        qint64 total = 0;
        for (const FileEntry &entry : result.files)
            total += entry.bytes;
        QCOMPARE(total, qint64(result.text.toUtf8().size()));
        QVERIFY(total <= 500'000);
    }

    void aFileInPlaceOfTheFolderThrows()
    {
        QVERIFY(QDir(m_folder).removeRecursively());
        QFile file(m_folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY_THROWS_EXCEPTION(FileSystemError, load());
    }

    void roundSelection_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QStringList>("loaded");

        const QByteArray plain("Dossier.\n");
        QTest::newRow("explicitly active wins")
            << Files {{"bio.md", plain},
                      {"_00-round-1-screen.md", plain},
                      {"_00-round-2-onsite.md", frontMatter("active: yes")}}
            << QStringList {"_00-round-2-onsite.md", "bio.md"};
        QTest::newRow("two unmarked both load")
            << Files {{"_00-round-1.md", plain}, {"_00-round-2.md", plain}}
            << QStringList {"_00-round-1.md", "_00-round-2.md"};
        QTest::newRow("window holding now beats unmarked")
            << Files {{"_00-round-1.md", plain},
                      {"_00-round-2.md", frontMatter("time_window: " + inWindow)}}
            << QStringList {"_00-round-2.md"};
        QTest::newRow("passed window gives way to unmarked")
            << Files {{"_00-round-1.md", plain},
                      {"_00-round-2.md", frontMatter("timewindow: " + pastWindow)}}
            << QStringList {"_00-round-1.md"};
        QTest::newRow("inactive never loads")
            << Files {{"_00-round-1.md", frontMatter("active: false")}, {"notes.md", plain}}
            << QStringList {"notes.md"};
        QTest::newRow("active: maybe counts as unmarked")
            << Files {{"_00-round-1.md", frontMatter("active: maybe")}, {"_00-round-2.md", plain}}
            << QStringList {"_00-round-1.md", "_00-round-2.md"};
        QTest::newRow("active beats a passed window")
            << Files {{"_00-round-1.md", frontMatter("Active : TRUE\ntime_window: " + pastWindow)},
                      {"_00-round-2.md", plain}}
            << QStringList {"_00-round-1.md"};
        QTest::newRow("prefix is case-sensitive")
            << Files {{"_00-Round-1.md", frontMatter("active: no")}}
            << QStringList {"_00-Round-1.md"};
    }
    void roundSelection()
    {
        QFETCH(Files, files);
        QFETCH(QStringList, loaded);
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            write(it.key(), it.value());
        QCOMPARE(names(load()), loaded);
    }

    void roundMarkers_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Marker>("expected");

        const QDateTime start(QDate(2026, 3, 2), QTime(9, 30), Qt::UTC);
        const QDateTime end(QDate(2026, 3, 2), QTime(11, 0), Qt::UTC);
        QTest::newRow("no front matter") << QByteArray("Text\n") << Marker::none();
        QTest::newRow("empty line before the rule")
            << QByteArray("\n---\nactive: true\n---\n") << Marker::none();
        QTest::newRow("no closing rule") << QByteArray("---\nactive: true\n") << Marker::none();
        QTest::newRow("CRLF") << QByteArray("---\r\nactive: yes\r\n---\r\n")
                              << Marker::explicitly(true);
        QTest::newRow("rule with blanks")
            << QByteArray(" --- \nactive: 0\n\t---\n") << Marker::explicitly(false);
        QTest::newRow("last recognised active counts")
            << frontMatter("active: yes\nactive: no\nactive: perhaps") << Marker::explicitly(false);
        QTest::newRow("line without colon ignored") << frontMatter("active") << Marker::none();
        QTest::newRow("window") << frontMatter("time_window: " + inWindow)
                                << Marker::window(start, end);
        QTest::newRow("fraction and offset")
            << frontMatter("time_window:\t2026-03-02T09:30:00.250Z to 2026-03-02T12:00:00+01:00 ")
            << Marker::window(start.addMSecs(250), end);
        QTest::newRow("reversed window") << frontMatter("time_window: 2026-03-02T11:00:00Z to "
                                                        "2026-03-02T09:30:00Z")
                                         << Marker::explicitly(false);
        QTest::newRow("empty window") << frontMatter("time_window: 2026-03-02T11:00:00Z to "
                                                     "2026-03-02T11:00:00Z")
                                      << Marker::explicitly(false);
        QTest::newRow("no ' to '") << frontMatter("time_window: 2026-03-02T09:30:00Z - "
                                                  "2026-03-02T11:00:00Z")
                                   << Marker::explicitly(false);
        QTest::newRow("dates without zone") << frontMatter("time_window: 2026-03-02T09:30:00 to "
                                                           "2026-03-02T11:00:00")
                                            << Marker::explicitly(false);
        QTest::newRow("date only")
            << frontMatter("time_window: 2026-03-02 to 2026-03-03") << Marker::explicitly(false);
        QTest::newRow("empty fraction") << frontMatter("time_window: 2026-03-02T09:30:00.Z to "
                                                       "2026-03-02T11:00:00Z")
                                        << Marker::explicitly(false);
        QTest::newRow("three parts") << frontMatter("time_window: " + inWindow
                                                    + " to "
                                                      "2026-03-03T11:00:00Z")
                                     << Marker::explicitly(false);
        QTest::newRow("later window replaces earlier")
            << frontMatter("time_window: " + pastWindow + "\ntime_window: " + inWindow)
            << Marker::window(start, end);
        QTest::newRow("broken later window replaces a good one")
            << frontMatter("time_window: " + inWindow + "\ntime_window: soon to later")
            << Marker::explicitly(false);
        QTest::newRow("not UTF-8") << QByteArray("---\nactive: yes\n---\n\xff") << Marker::none();
    }
    void roundMarkers()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Marker, expected);
        write(QStringLiteral("_00-round-1.md"), bytes);
        QCOMPARE(ResponseAssistantProfile::parseRoundMarker(m_folder + "/_00-round-1.md"),
                 expected);
    }

    void windowBoundsAreHalfOpen()
    {
        write(QStringLiteral("_00-round-1.md"), frontMatter("time_window: " + inWindow));
        const QString path = m_folder + "/_00-round-1.md";
        const QDateTime start(QDate(2026, 3, 2), QTime(9, 30), Qt::UTC);
        const QDateTime end(QDate(2026, 3, 2), QTime(11, 0), Qt::UTC);
        using R = ResponseAssistantProfile;
        QCOMPARE(R::selectActiveRoundFiles({path}, start), QStringList {path});
        QCOMPARE(R::selectActiveRoundFiles({path}, end.addMSecs(-1)), QStringList {path});
        QCOMPARE(R::selectActiveRoundFiles({path}, end), QStringList {});
        QCOMPARE(R::selectActiveRoundFiles({path}, start.addMSecs(-1)), QStringList {});
    }
};

QTEST_GUILESS_MAIN(TestResponseAssistantContext)
#include "tst_ResponseAssistantContext.moc"
