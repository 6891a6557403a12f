#include "assistant/ResponseAssistantContextCache.h"
#include "assistant/StoryMenuBuilder.h"
#include "base/ManualClock.h"
#include "platform/paths/DataFolders.h"
#include "support/IsolatedHome.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <functional>
#include <memory>

using namespace quenrow;
using namespace quenrow::test;

namespace {

const QDateTime morning(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
const QDateTime afternoon(QDate(2026, 3, 2), QTime(15, 0), Qt::UTC);

// Trusts every stamp at once, as the default does for files older than its margin.
constexpr qint64 trustAtOnce = -3'600'000'000'000;

} // namespace

class TestResponseAssistantContextCache : public QObject
{
    Q_OBJECT

    std::unique_ptr<IsolatedHome> m_home;
    QString m_folder;
    const ResponseAssistantProfile m_profile =
        ResponseAssistantProfile::profile(QStringLiteral("interview-v2"));

    void write(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_folder + u'/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    // What the cache gives must be what reading the folder now gives.
    void compareWithFreshRead(ResponseAssistantContextCache &cache, const Clock &clock)
    {
        const auto cached = cache.context(m_profile, clock);
        const QString cachedIndex = cache.storyIndex(m_profile);
        QCOMPARE(cached, m_profile.loadContextWithInventory(clock));
        QCOMPARE(cachedIndex,
                 StoryMenuBuilder::formatIndex(StoryMenuBuilder::loadEntries(m_folder)));
    }

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        m_folder = DataFolders::responseAssistantContextDirectory(QStringLiteral("interview"));
    }
    void cleanup() { m_home.reset(); }

    void followsEveryChangeOfTheFolder()
    {
        const ManualClock clock(morning);
        ResponseAssistantContextCache cache(trustAtOnce);
        write(QStringLiteral("a.md"), "alpha");
        write(QStringLiteral("b.md"), "bravo");
        write(QStringLiteral("story-launch.md"),
              "---\ncategory: Wins\nhook: The launch\n---\nBody");
        compareWithFreshRead(cache, clock);
        const QByteArray before = cache.context(m_profile, clock).text.toUtf8();

        const std::pair<const char *, std::function<void()>> changes[] = {
            {"grown", [&] { write(QStringLiteral("a.md"), "alpha, longer"); }},
            {"replaced by a file of the same size",
             [&] {
                 write(QStringLiteral("b.tmp"), "BRAVO");
                 QVERIFY(QFile::remove(m_folder + QStringLiteral("/b.md")));
                 QVERIFY(QFile::rename(m_folder + QStringLiteral("/b.tmp"),
                                       m_folder + QStringLiteral("/b.md")));
             }},
            {"added", [&] { write(QStringLiteral("c.txt"), "charlie"); }},
            {"removed", [&] { QVERIFY(QFile::remove(m_folder + QStringLiteral("/a.md"))); }},
            {"story retold",
             [&] {
                 write(QStringLiteral("story-launch.md"),
                       "---\ncategory: Losses\nhook: The late launch\n---\nBody");
             }},
        };
        for (const auto &[what, change] : changes) {
            change();
            compareWithFreshRead(cache, clock);
            if (QTest::currentTestFailed())
                QFAIL(what);
        }
        QVERIFY(cache.context(m_profile, clock).text.toUtf8() != before);
    }

    void rereadsRoundFilesForTheTime()
    {
        ResponseAssistantContextCache cache(trustAtOnce);
        write(QStringLiteral("notes.md"), "notes");
        write(QStringLiteral("_00-round-1.md"),
              "---\ntime_window: 2026-03-02T09:00:00Z to 2026-03-02T12:00:00Z\n---\nFirst");
        write(QStringLiteral("_00-round-2.md"),
              "---\ntime_window: 2026-03-02T14:00:00Z to 2026-03-02T16:00:00Z\n---\nSecond");
        ManualClock clock(morning);
        QVERIFY(cache.context(m_profile, clock).text.contains(u"First"));
        clock.advanceTo(afternoon);
        const QString text = cache.context(m_profile, clock).text;
        QVERIFY(text.contains(u"Second"));
        QVERIFY(!text.contains(u"First"));
    }

    // Two writes in one timestamp tick can leave every stamp as it was.
    void rereadsFilesWrittenWithinTheMargin()
    {
        const ManualClock clock(morning);
        ResponseAssistantContextCache cache;
        write(QStringLiteral("a.md"), "first");
        QVERIFY(cache.context(m_profile, clock).text.contains(u"first"));
        write(QStringLiteral("a.md"), "again");
        QVERIFY(cache.context(m_profile, clock).text.contains(u"again"));
    }
};

QTEST_GUILESS_MAIN(TestResponseAssistantContextCache)
#include "tst_ResponseAssistantContextCache.moc"
