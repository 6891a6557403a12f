#include "platform/defaults/UserDefaults.h"
#include "support/IsolatedHome.h"
#include "support/LogCapture.h"
#include "support/PlantedFile.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimeZone>

#include <algorithm>
#include <limits>
#include <memory>

using namespace quenrow;
using namespace quenrow::test;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

QStringList corruptCopies(const QString &path)
{
    const QFileInfo info(path);
    return info.dir().entryList({info.fileName() + QStringLiteral(".corrupt-*")}, QDir::Files);
}

} // namespace

class TestUserDefaults : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<IsolatedHome> m_home;
    QString m_path;

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        m_path = m_home->configHome() + QStringLiteral("/org.quenrow.Quenrow/defaults.json");
    }
    void cleanup() { m_home.reset(); }

    void standardIsOneStoreOverTheConfigFile()
    {
        QCOMPARE(UserDefaults::standardFilePath(), m_path);
        UserDefaults &standard = UserDefaults::standard();
        QCOMPARE(&UserDefaults::standard(), &standard);
        QCOMPARE(standard.filePath(), m_path);
        standard.setValue(QStringLiteral("stale_parakeet_cleanup_v1_done"), true);
        QVERIFY(UserDefaults(m_path).boolValue(QStringLiteral("stale_parakeet_cleanup_v1_done")));
    }

    void valuesKeepTheirKindAcrossReload_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("storedType");

        const int integer = QMetaType::LongLong;
        QTest::newRow("int") << QVariant(45) << integer;
        QTest::newRow("integral double stays double") << QVariant(45.0) << int(QMetaType::Double);
        QTest::newRow("double") << QVariant(45.5) << int(QMetaType::Double);
        QTest::newRow("tiny double") << QVariant(0.1 + 0.2) << int(QMetaType::Double);
        QTest::newRow("huge double") << QVariant(1e300) << int(QMetaType::Double);
        QTest::newRow("numeric text") << QVariant(QStringLiteral("45")) << int(QMetaType::QString);
        QTest::newRow("text with escapes")
            << QVariant(QStringLiteral("a/b \"c\"\n\u00e9\U0001F600")) << int(QMetaType::QString);
        QTest::newRow("empty text") << QVariant(QString()) << int(QMetaType::QString);
        QTest::newRow("true") << QVariant(true) << int(QMetaType::Bool);
        QTest::newRow("false") << QVariant(false) << int(QMetaType::Bool);
        QTest::newRow("int64 beyond 2^53") << QVariant(qint64(9007199254740993)) << integer;
        QTest::newRow("int64 min") << QVariant(std::numeric_limits<qint64>::min()) << integer;
        QTest::newRow("int64 max") << QVariant(std::numeric_limits<qint64>::max()) << integer;
        QTest::newRow("date with milliseconds")
            << QVariant(QDateTime(QDate(2026, 3, 4), QTime(9, 5, 0, 250), Qt::UTC))
            << int(QMetaType::QDateTime);
        QTest::newRow("mixed array") << QVariant(
            QVariantList {qint64(1), 1.0, QStringLiteral("1"), true, QVariantList {qint64(2)}})
                                     << int(QMetaType::QVariantList);
        QTest::newRow("empty array") << QVariant(QVariantList {}) << int(QMetaType::QVariantList);
        QTest::newRow("dictionary") << QVariant(
            QVariantMap {{QStringLiteral("cal/1"), qint64(300)},
                         {QStringLiteral("x"), QVariantMap {{QStringLiteral("y"), 2.5}}}})
                                    << int(QMetaType::QVariantMap);
        QTest::newRow("empty dictionary")
            << QVariant(QVariantMap {}) << int(QMetaType::QVariantMap);
        QTest::newRow("bytes") << QVariant(QByteArray("\x00\x01\xff/+", 5))
                               << int(QMetaType::QByteArray);
        QTest::newRow("empty bytes") << QVariant(QByteArray()) << int(QMetaType::QByteArray);
        QTest::newRow("array holding bytes")
            << QVariant(QVariantList {QByteArray("x"), QStringLiteral("eA==")})
            << int(QMetaType::QVariantList);
    }

    void valuesKeepTheirKindAcrossReload()
    {
        QFETCH(QVariant, value);
        QFETCH(int, storedType);
        const QString key = QStringLiteral("k\u00e9y");
        {
            UserDefaults defaults(m_path);
            QVERIFY(defaults.setValue(key, value));
            QCOMPARE(defaults.value(key).typeId(), storedType);
        }
        UserDefaults reloaded(m_path);
        const QVariant read = reloaded.value(key);
        QCOMPARE(read.typeId(), storedType);
        if (storedType == QMetaType::LongLong)
            QCOMPARE(read.toLongLong(), value.toLongLong());
        else
            QCOMPARE(read, value);
        QCOMPARE(reloaded.keys(), QStringList {key});
    }

    void fileIsOneTaggedEntryPerLine()
    {
        UserDefaults defaults(m_path);
        defaults.setValue(QStringLiteral("leadTimeSeconds"), 60);
        defaults.setValue(QStringLiteral("alertStyle"), QStringLiteral("midnight"));
        defaults.setValue(QStringLiteral("opacity"), 1.0);
        QCOMPARE(readFile(m_path),
                 QByteArray("{\n"
                            "  \"alertStyle\" : {\"string\":\"midnight\"},\n"
                            "  \"leadTimeSeconds\" : {\"integer\":60},\n"
                            "  \"opacity\" : {\"real\":1}\n"
                            "}\n"));
    }

    void unsupportedValuesAreRefused_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("nan") << QVariant(std::numeric_limits<double>::quiet_NaN());
        QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity());
        QTest::newRow("invalid date") << QVariant(QDateTime());
        QTest::newRow("unsigned beyond int64")
            << QVariant(quint64(std::numeric_limits<qint64>::max()) + 1);
        QTest::newRow("array holding a byte array list")
            << QVariant(QVariantList {1, QVariant::fromValue(QByteArrayList {"x"})});
    }

    void unsupportedValuesAreRefused()
    {
        QFETCH(QVariant, value);
        LogCapture log;
        UserDefaults defaults(m_path);
        defaults.setValue(QStringLiteral("kept"), 1);
        QSignalSpy spy(&defaults, &UserDefaults::changed);
        QVERIFY(!defaults.setValue(QStringLiteral("kept"), value));
        QCOMPARE(spy.count(), 0);
        QCOMPARE(defaults.value(QStringLiteral("kept")), QVariant(qint64(1)));
        QCOMPARE(log.messages(QStringLiteral("UserDefaults")).size(), 1);
    }

    void callerTypesAreStoredCanonically()
    {
        UserDefaults defaults(m_path);
        defaults.setValue(QStringLiteral("uint"), 7u);
        defaults.setValue(QStringLiteral("float"), 0.5f);
        defaults.setValue(QStringLiteral("strings"), QStringList {QStringLiteral("a")});
        defaults.setValue(QStringLiteral("hash"),
                          QVariantHash {{QStringLiteral("a"), QVariantList {3}}});
        const QDateTime local(QDate(2026, 1, 1), QTime(12, 0), QTimeZone(3600));
        defaults.setValue(QStringLiteral("date"), local);

        QCOMPARE(defaults.value(QStringLiteral("uint")), QVariant(qint64(7)));
        QCOMPARE(defaults.value(QStringLiteral("float")), QVariant(0.5));
        QCOMPARE(defaults.value(QStringLiteral("strings")),
                 QVariant(QVariantList {QStringLiteral("a")}));
        QCOMPARE(defaults.value(QStringLiteral("hash")),
                 QVariant(QVariantMap {{QStringLiteral("a"), QVariantList {qint64(3)}}}));
        const QDateTime stored = defaults.value(QStringLiteral("date")).toDateTime();
        QCOMPARE(stored.timeSpec(), Qt::UTC);
        QCOMPARE(stored, local);
    }

    void everyWriteSignalsAndRewritesTheFile()
    {
        UserDefaults defaults(m_path);
        QSignalSpy spy(&defaults, &UserDefaults::changed);
        defaults.setValue(QStringLiteral("a"), true);
        QVERIFY(QFile::remove(m_path));
        defaults.setValue(QStringLiteral("a"), true); // unchanged, still written
        QVERIFY(QFile::exists(m_path));
        defaults.remove(QStringLiteral("missing"));
        defaults.setValue(QStringLiteral("a"), QVariant());
        QCOMPARE(spy.count(), 4);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("a"));
        QCOMPARE(spy.at(2).at(0).toString(), QStringLiteral("missing"));
        QVERIFY(!defaults.contains(QStringLiteral("a")));
        QCOMPARE(readFile(m_path), QByteArray("{}\n"));
    }

    void lenientReadings_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("asBool");
        QTest::addColumn<QVariant>("asString"); // invalid: no string reading

        const QVariant none;
        QTest::newRow("missing") << none << false << none;
        QTest::newRow("true") << QVariant(true) << true << QVariant(QStringLiteral("1"));
        QTest::newRow("false") << QVariant(false) << false << QVariant(QStringLiteral("0"));
        QTest::newRow("int 0") << QVariant(0) << false << QVariant(QStringLiteral("0"));
        QTest::newRow("int 2") << QVariant(2) << true << QVariant(QStringLiteral("2"));
        QTest::newRow("double 0.5") << QVariant(0.5) << true << QVariant(QStringLiteral("0.5"));
        QTest::newRow("double 45.0") << QVariant(45.0) << true << QVariant(QStringLiteral("45"));
        QTest::newRow("text YES") << QVariant(QStringLiteral("YES")) << true
                                  << QVariant(QStringLiteral("YES"));
        QTest::newRow("text ' true '")
            << QVariant(QStringLiteral(" true ")) << true << QVariant(QStringLiteral(" true "));
        QTest::newRow("text 1") << QVariant(QStringLiteral("1")) << true
                                << QVariant(QStringLiteral("1"));
        QTest::newRow("text NO") << QVariant(QStringLiteral("NO")) << false
                                 << QVariant(QStringLiteral("NO"));
        QTest::newRow("text 0") << QVariant(QStringLiteral("0")) << false
                                << QVariant(QStringLiteral("0"));
        QTest::newRow("text yesterday") << QVariant(QStringLiteral("yesterday")) << false
                                        << QVariant(QStringLiteral("yesterday"));
        QTest::newRow("array") << QVariant(QVariantList {true}) << false << none;
        QTest::newRow("date") << QVariant(QDateTime::fromSecsSinceEpoch(0, Qt::UTC)) << false
                              << none;
    }

    void lenientReadings()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, asBool);
        QFETCH(QVariant, asString);
        UserDefaults defaults(m_path);
        defaults.setValue(QStringLiteral("k"), stored);
        QCOMPARE(defaults.boolValue(QStringLiteral("k")), asBool);
        const auto text = defaults.stringValue(QStringLiteral("k"));
        QCOMPARE(text.has_value(), asString.isValid());
        if (text)
            QCOMPARE(*text, asString.toString());
    }

    void kindedReadings()
    {
        UserDefaults defaults(m_path);
        const QDateTime date = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
        defaults.setValue(QStringLiteral("list"), QVariantList {1});
        defaults.setValue(QStringLiteral("map"), QVariantMap {{QStringLiteral("a"), 1}});
        defaults.setValue(QStringLiteral("date"), date);
        defaults.setValue(QStringLiteral("text"), QStringLiteral("2026-01-01T00:00:00Z"));

        QVERIFY(defaults.arrayValue(QStringLiteral("list")));
        QVERIFY(!defaults.arrayValue(QStringLiteral("map")));
        QVERIFY(defaults.dictionaryValue(QStringLiteral("map")));
        QVERIFY(!defaults.dictionaryValue(QStringLiteral("list")));
        QCOMPARE(defaults.dateValue(QStringLiteral("date")), date);
        QVERIFY(!defaults.dateValue(QStringLiteral("text")));
        QVERIFY(!defaults.arrayValue(QStringLiteral("missing")));
    }

    void corruptFileIsKeptAsideAndStoreStartsEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated") << QByteArray("{\n  \"a\" : {\"integer\":6");
        QTest::newRow("not an object") << QByteArray("[1, 2]");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 11);
    }

    void corruptFileIsKeptAsideAndStoreStartsEmpty()
    {
        QFETCH(QByteArray, content);
        writeFile(m_path, content);
        LogCapture log;

        UserDefaults defaults(m_path);
        QVERIFY(defaults.keys().isEmpty());
        const QStringList aside = corruptCopies(m_path);
        QCOMPARE(aside.size(), 1);
        QVERIFY(aside.first().contains(
            QRegularExpression(QStringLiteral("^defaults\\.json\\.corrupt-\\d{8}T\\d{6}Z$"))));
        const QString asidePath = QFileInfo(m_path).dir().filePath(aside.first());
        QCOMPARE(readFile(asidePath), content);
        const QStringList lines = log.messages(QStringLiteral("UserDefaults"));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().contains(QStringLiteral("is corrupt")));
        QVERIFY(lines.first().contains(asidePath));

        // The next write makes a fresh file and leaves the damaged one alone.
        defaults.setValue(QStringLiteral("a"), 1);
        QCOMPARE(UserDefaults(m_path).value(QStringLiteral("a")), QVariant(qint64(1)));
        QCOMPARE(readFile(asidePath), content);
    }

    void secondCorruptionGetsItsOwnCopy()
    {
        writeFile(m_path, "nonsense");
        UserDefaults first(m_path);
        writeFile(m_path, "more nonsense");
        UserDefaults second(m_path);
        QCOMPARE(corruptCopies(m_path).size(), 2);
    }

    void entriesOfUnknownFormAreDroppedAfterACopy()
    {
        const QByteArray content = R"({"good":{"integer":1},"bare":5,"weird":{"octal":"7"},)"
                                   R"("twoTags":{"integer":1,"real":2},"fraction":{"integer":1.5},)"
                                   R"("badList":{"array":[{"integer":1},3]},)"
                                   R"("localDate":{"date":"2026-01-01T10:00:00"}})";
        writeFile(m_path, content);
        LogCapture log;

        UserDefaults defaults(m_path);
        QCOMPARE(defaults.keys(), QStringList {QStringLiteral("good")});
        const QStringList aside = corruptCopies(m_path);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(QFileInfo(m_path).dir().filePath(aside.first())), content);
        QCOMPARE(readFile(m_path), content); // untouched until the next write
        const QStringList lines = log.messages(QStringLiteral("UserDefaults"));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().contains(
            QStringLiteral("badList, bare, fraction, localDate, twoTags, weird")));
    }

    void unreadableFileIsKeptAside()
    {
        // A folder in place of the file cannot be read, whoever runs this.
        QVERIFY(QDir().mkpath(m_path));
        LogCapture log;

        UserDefaults defaults(m_path);
        QVERIFY(defaults.keys().isEmpty());
        QCOMPARE(corruptCopies(m_path).size(), 0); // copies lists files only
        const QFileInfo info(m_path);
        QCOMPARE(info.dir().entryList({info.fileName() + QStringLiteral(".corrupt-*")}).size(), 1);
        QVERIFY(log.messages(QStringLiteral("UserDefaults"))
                    .first()
                    .contains(QStringLiteral("is unreadable")));
        defaults.setValue(QStringLiteral("a"), 1);
        QCOMPARE(UserDefaults(m_path).value(QStringLiteral("a")), QVariant(qint64(1)));
    }

    void plantedFileIsKeptAsideWithoutWaitingOrWritingThrough_data() { PlantedFile::addRows(); }

    void plantedFileIsKeptAsideWithoutWaitingOrWritingThrough()
    {
        QFETCH(PlantedFile::Kind, kind);
        const PlantedFile planted(kind, m_path);
        QVERIFY(planted.ok());
        LogCapture log;

        UserDefaults defaults(m_path);
        QVERIFY(defaults.keys().isEmpty());
        QVERIFY(!log.messages(QStringLiteral("UserDefaults"))
                     .filter(QStringLiteral("is unreadable"))
                     .isEmpty());
        QVERIFY(defaults.setValue(QStringLiteral("a"), 1));
        QCOMPARE(UserDefaults(m_path).value(QStringLiteral("a")), QVariant(qint64(1)));
        QCOMPARE(planted.outsideContent(), PlantedFile::outsideBytes());
    }

    void damagedFileThatCannotBeKeptAsideIsNeverOverwritten()
    {
        // No copy can be made when its name would be too long for the file system.
        const QString path = m_home->configHome() + u'/' + QString(240, u'd');
        writeFile(path, "nonsense");
        LogCapture log;

        UserDefaults defaults(path);
        QVERIFY(defaults.setValue(QStringLiteral("a"), 1));
        QCOMPARE(defaults.value(QStringLiteral("a")), QVariant(qint64(1)));
        QCOMPARE(readFile(path), QByteArray("nonsense"));
        const auto entries = log.entries();
        QVERIFY(std::any_of(entries.cbegin(), entries.cend(), [](const LogCapture::Entry &e) {
            return e.type == QtCriticalMsg && e.message.contains(QStringLiteral("kept aside"));
        }));
    }

    void failedWriteKeepsTheValueAndLogs()
    {
        // A file where the folder should be: no folder can be made, whoever runs this.
        writeFile(m_home->configHome() + QStringLiteral("/blocker"), "x");
        const QString path = m_home->configHome() + QStringLiteral("/blocker/defaults.json");
        LogCapture log;
        UserDefaults defaults(path);
        QSignalSpy spy(&defaults, &UserDefaults::changed);
        QVERIFY(defaults.setValue(QStringLiteral("a"), 1));
        QCOMPARE(defaults.value(QStringLiteral("a")), QVariant(qint64(1)));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(log.messages(QStringLiteral("UserDefaults")).size(), 1);
    }

    void concurrentWritersLoseNothing()
    {
        UserDefaults defaults(m_path);
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back(QThread::create([&defaults, t] {
                for (int i = 0; i < 25; ++i)
                    defaults.setValue(QStringLiteral("t%1-%2").arg(t).arg(i), i);
            }));
            threads.back()->start();
        }
        for (auto &thread : threads)
            thread->wait();
        QCOMPARE(UserDefaults(m_path).keys().size(), 100);
    }
};

QTEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_UserDefaults.moc"
