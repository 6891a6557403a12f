/*
 * Checks the one-time removal of an old speech model folder once a complete new copy is installed.
 * Each test gets its own home, log capture and defaults file, places stale and new copies as
 * needed, runs the clean-up and then looks at the disk, the log and the done flag. The flag ends
 * up set whatever the outcome, including when the stale copy is kept, and a set flag turns later
 * runs into no-ops.
 */
#include "app/StaleCacheCleanup.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/DataFolders.h"
#include "support/IsolatedHome.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThreadPool>

#include <memory>

using namespace quenrow;
using namespace quenrow::test;

namespace {

const QString category = QStringLiteral("StaleCacheCleanup");

// Creates missing parent folders first. It returns void because QVERIFY leaves the function with a
// plain return.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

} // namespace

// The fixtures are rebuilt around every test, since both the flag and the folders would otherwise
// carry over into the next one.
class TestStaleCacheCleanup : public QObject
{
    Q_OBJECT

    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<UserDefaults> m_defaults;

    // Runs the clean-up and waits for its background work and the flag write.
    void runToEnd()
    {
        StaleCacheCleanup::runOnce(*m_defaults);
        // The order matters: the worker has to finish before its posted flag write can be
        // delivered to this thread.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
    }

    bool flagSet() const { return m_defaults->boolValue(StaleCacheCleanup::doneFlag); }

    QString stale() const { return StaleCacheCleanup::staleModelDirectory(); }

    // The engine's cache folder, which holds "Models".
    QString engineCache() const { return QFileInfo(QFileInfo(stale()).path()).path(); }

    // Two files of 3,500,000 and 600,000 bytes. The second sits in a hidden folder, so a size
    // count that skips hidden entries falls short of 4,100,000.
    void placeStaleCopy()
    {
        writeFile(stale() + QStringLiteral("/parakeet-tdt-0.6b-v3.nemo"),
                  QByteArray(3'500'000, 'w'));
        writeFile(stale() + QStringLiteral("/.hidden/extra"), QByteArray(600'000, 'x'));
    }

    // Marker and data are placed independently; only both together count as a complete install.
    // With neither, the folder still exists but is empty.
    void placeNewCopy(bool marker, bool data)
    {
        const QString folder = DataFolders::installedModelDirectory();
        QDir().mkpath(folder);
        if (marker)
            writeFile(folder + QStringLiteral("/.quenrow-install-complete.json"), "{}");
        if (data)
            writeFile(folder + QStringLiteral("/parakeet-tdt-0.6b-v3.nemo"), QByteArray(4096, 'm'));
    }

private Q_SLOTS:
    void init()
    {
        // The home comes first because the defaults file lies inside it; cleanup() lets go in the
        // reverse order.
        m_home = std::make_unique<IsolatedHome>();
        m_log = std::make_unique<LogCapture>();
        m_defaults =
            std::make_unique<UserDefaults>(m_home->configHome() + QStringLiteral("/defaults.json"));
    }

    void cleanup()
    {
        m_defaults.reset();
        m_log.reset();
        m_home.reset();
    }

    void staleCacheLivesInTheUserDataFolder()
    {
        QCOMPARE(stale(),
                 m_home->dataHome()
                     + QStringLiteral("/quenrow-speech/Models/parakeet-tdt-0.6b-v3"));
    }

    void nothingStale()
    {
        // The new copy is complete, so the missing stale folder is the only reason to do nothing.
        placeNewCopy(true, true);
        runToEnd();
        QCOMPARE(m_log->messages(category),
                 QStringList({QStringLiteral("No stale Parakeet cache to clean")}));
        QVERIFY(flagSet());
    }

    void completeNewCopyRemovesTheStaleOne()
    {
        placeStaleCopy();
        placeNewCopy(true, true);
        // Measured before the run, because the folder is gone afterwards and the log line needs
        // the figure.
        const qint64 size = StaleCacheCleanup::directorySize(stale());
        QVERIFY(size >= 4'100'000);

        runToEnd();
        QVERIFY(!QFileInfo::exists(stale()));
        // The emptied "Models" and engine cache folders go too; the data folder stays.
        QVERIFY(!QFileInfo::exists(engineCache()));
        QVERIFY(QFileInfo(m_home->dataHome()).isDir());
        // Whole decimal megabytes, rounded down: 4,100,000 bytes are logged as 4 MB.
        QCOMPARE(m_log->messages(category),
                 QStringList({QStringLiteral("Cleaned stale Parakeet cache: freed ~%1 MB at %2")
                                  .arg(size / 1000000)
                                  .arg(stale())}));
        QVERIFY(flagSet());
    }

    void otherModelsKeepTheirFolders()
    {
        placeStaleCopy();
        placeNewCopy(true, true);
        // A neighbour in the same "Models" folder: parent folders may go only when they are empty.
        const QString other = engineCache() + QStringLiteral("/Models/other-model/weights.bin");
        writeFile(other, "w");
        runToEnd();
        QVERIFY(!QFileInfo::exists(stale()));
        QVERIFY(QFileInfo::exists(other));
        QVERIFY(flagSet());
    }

    void incompleteNewCopyKeepsTheStaleOne_data()
    {
        QTest::addColumn<bool>("marker");
        QTest::addColumn<bool>("data");
        // Each row lacks the marker, the data or both, and all three must lead to the same
        // refusal.
        QTest::newRow("nothing installed") << false << false;
        QTest::newRow("data without marker (interrupted install)") << false << true;
        QTest::newRow("marker without data") << true << false;
    }

    void incompleteNewCopyKeepsTheStaleOne()
    {
        QFETCH(bool, marker);
        QFETCH(bool, data);
        placeStaleCopy();
        placeNewCopy(marker, data);
        const qint64 size = StaleCacheCleanup::directorySize(stale());

        runToEnd();
        // An unchanged total shows that nothing was deleted, hidden files included.
        QCOMPARE(StaleCacheCleanup::directorySize(stale()), size);
        QCOMPARE(m_log->messages(category),
                 QStringList({QStringLiteral("Skip cleanup: sandbox Parakeet install looks "
                                             "incomplete, keeping stale copy as fallback")}));
        // Judged once: a later launch does not try again.
        QVERIFY(flagSet());
        // The install is now complete and would allow removal, so only the flag can explain that
        // the stale copy stays and nothing is logged.
        m_log->clear();
        placeNewCopy(true, true);
        runToEnd();
        QVERIFY(QFileInfo::exists(stale()));
        QVERIFY(m_log->messages(category).isEmpty());
    }

    void unresolvableDataFolderSetsTheFlag()
    {
        placeStaleCopy();
        // A plain file where the models folder should be.
        writeFile(DataFolders::supportDirectory() + QStringLiteral("/models"), "x");
        // Called directly, not through runToEnd(): on this path the flag must be set by the time
        // the call returns, with no background work to wait for.
        StaleCacheCleanup::runOnce(*m_defaults);
        QVERIFY(flagSet());
        const QStringList lines = m_log->messages(category);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(
                     QStringLiteral("Skip cleanup: sandbox model directory unresolvable (")),
                 qPrintable(lines.first()));
        // Logged as critical, since the folder could not be resolved at all.
        QCOMPARE(m_log->entries().constLast().type, QtCriticalMsg);
        QVERIFY(QFileInfo::exists(stale()));
    }
};

QTEST_GUILESS_MAIN(TestStaleCacheCleanup)
#include "tst_StaleCacheCleanup.moc"
