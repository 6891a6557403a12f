/*
 * Writes small story folders into a temporary directory and checks what StoryMenuBuilder makes of
 * them. folderWith() lays out the files, loadEntries() turns a folder into entries with a
 * filename, display name, category and optional hook, and formatIndex() turns entries into the
 * index text. Names and front matter are checked with one file per row. The index is checked
 * twice: from files against a stored fixture, and from hand-made entries that pin down the sort
 * order.
 */
#include "TestPaths.h"
#include "assistant/StoryMenuBuilder.h"
#include "support/IsolatedHome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quenrow;

namespace {

using Entry = StoryMenuBuilder::Entry;
using Files = QMap<QString, QByteArray>;

// Ends the whole run through qFatal() when the fixture cannot be opened, so a missing file is not
// mistaken for an empty expected text.
QString fixture(const QString &name)
{
    QFile file(quenrow::test::fixturesDir() + QStringLiteral("/assistant/prompts/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return QString::fromUtf8(file.readAll());
}

} // namespace

class TestStoryMenuBuilder : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Each call gets a new numbered folder below m_dir, so files from an earlier row or test
    // cannot show up in a later one. The keys are paths relative to that folder.
    QString folderWith(const Files &files)
    {
        const QString folder = m_dir.path() + u'/' + QString::number(++m_folders);
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString path = folder + u'/' + it.key();
            // A key such as sub/story-deep.md needs its subfolder before the file can be opened
            // for writing.
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                qFatal("cannot write %s", qPrintable(path));
            file.write(it.value());
        }
        // Creates the folder even when the map is empty and the loop has made nothing.
        QDir().mkpath(folder);
        return folder;
    }
    // Qt Test runs all functions and rows on one object, so the count goes on across them and no
    // folder number repeats.
    int m_folders = 0;

private Q_SLOTS:
    void displayNames_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("displayName");
        // The prefix and suffix go first, leaving first-launch; then hyphens become spaces and the
        // first letter is raised.
        QTest::newRow("markdown suffix") << "story-first-launch.markdown"
                                         << "First launch";
        QTest::newRow("only the first letter raised") << "story-ab-cd-ef.md"
                                                      << "Ab cd ef";
        // The file is still picked up under its capital S, but the prefix stays in the name and
        // only its hyphen turns into a space.
        QTest::newRow("prefix removal is case-sensitive") << "Story-Intro.md"
                                                          << "Story Intro";
        QTest::newRow("suffix removal is case-sensitive") << "story-notes.MD"
                                                          << "Notes.MD";
        // Removing prefix and suffix leaves an empty name, so the whole filename is shown instead.
        QTest::newRow("nothing left") << "story-.md"
                                      << "story-.md";
        QTest::newRow("only hyphens left") << "story---.md"
                                           << "story---.md";
        // What remains is -a--b-, whose empty pieces between hyphens must not become extra spaces.
        QTest::newRow("empty pieces dropped") << "story--a--b-.md"
                                              << "A b";
        QTest::newRow("accented first letter") << "story-\u00e9t\u00e9.md"
                                               << "\u00c9t\u00e9";
        // This letter takes two UTF-16 units, so raising only the first QChar would leave it
        // unchanged.
        QTest::newRow("letter beyond the basic plane") << "story-\U00010428x.md"
                                                       << "\U00010400x"; // Deseret small to capital
    }
    void displayNames()
    {
        QFETCH(QString, filename);
        QFETCH(QString, displayName);
        const auto entries = StoryMenuBuilder::loadEntries(folderWith({{filename, "Body"}}));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.at(0),
                 (Entry {filename, displayName, QStringLiteral("Other stories"), std::nullopt}));
    }

    void selectsAndOrdersStoryFiles()
    {
        // Only direct, visible .md or .markdown files with the story- prefix count, in any case.
        // story-bad.md is left out because the byte 0xff is not valid UTF-8. The expected order
        // ignores case; a plain comparison would put STORY-C.MARKDOWN first.
        const QString folder = folderWith({{"story-b.md", "b"},
                                           {"Story-a.md", "a"},
                                           {"notes.md", "n"},
                                           {"story-x.txt", "x"},
                                           {".story-hidden.md", "h"},
                                           {"sub/story-deep.md", "d"},
                                           {"story-bad.md", "\xff"},
                                           {"STORY-C.MARKDOWN", "c"}});
        // A folder whose name fits the pattern must not be taken for a story.
        QDir(folder).mkdir(QStringLiteral("story-folder.md"));
        QStringList names;
        for (const Entry &entry : StoryMenuBuilder::loadEntries(folder))
            names << entry.filename;
        QCOMPARE(names, (QStringList {"Story-a.md", "story-b.md", "STORY-C.MARKDOWN"}));
    }

    void frontMatter_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("hook"); // empty: none

        QTest::newRow("none") << QByteArray("Just a story.") << "Other stories"
                              << "";
        QTest::newRow("both keys")
            << QByteArray("---\ncategory: Leadership\nhook: Saved it\n---\n") << "Leadership"
            << "Saved it";
        QTest::newRow("hook keeps its colons")
            << QByteArray("---\nhook: at 9:30: launch\n---\n") << "Other stories"
            << "at 9:30: launch";
        QTest::newRow("key with spaces and capitals")
            << QByteArray("---\n  Category  :  Growth \n---\n") << "Growth"
            << "";
        QTest::newRow("empty value keeps the default")
            << QByteArray("---\ncategory:\nhook:   \n---\n") << "Other stories"
            << "";
        // The empty third category does not clear B.
        QTest::newRow("last non-empty category wins")
            << QByteArray("---\ncategory: A\ncategory: B\ncategory:\n---\n") << "B"
            << "";
        // The opening rule has to be the very first line; otherwise the block is ordinary text.
        QTest::newRow("empty line before the rule")
            << QByteArray("\n---\ncategory: A\n---\n") << "Other stories"
            << "";
        QTest::newRow("no closing rule") << QByteArray("---\ncategory: A\n") << "Other stories"
                                         << "";
        QTest::newRow("CRLF") << QByteArray("---\r\ncategory: A\r\nhook: h\r\n---\r\n") << "A"
                              << "h";
        // The second rule closes an empty front matter, so the category below it is already story
        // text.
        QTest::newRow("after the front matter is not read")
            << QByteArray("---\n---\ncategory: A\n---\n") << "Other stories"
            << "";
        QTest::newRow("line without colon")
            << QByteArray("---\ncategory A\n---\n") << "Other stories"
            << "";
    }
    void frontMatter()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, category);
        QFETCH(QString, hook);
        const auto entries = StoryMenuBuilder::loadEntries(folderWith({{"story-x.md", body}}));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.at(0).category, category);
        // An empty hook in the table stands for no hook at all, since a key without a value leaves
        // the field unset.
        QCOMPARE(entries.at(0).hook, hook.isEmpty() ? std::nullopt : std::optional(hook));
    }

    void indexMatchesTheWorkedExample()
    {
        const QString folder = folderWith({
            {"story-hiring-loop.md", "---\ncategory: Leadership\n---\nText"},
            {"story-budget-rescue.md",
             "---\ncategory: Leadership\nhook: Saved the launch: twice\n---\nText"},
            {"story-first-launch.md", "Text"},
        });
        const QString index = StoryMenuBuilder::formatIndex(StoryMenuBuilder::loadEntries(folder));
        QCOMPARE(index, fixture(QStringLiteral("story-index.txt")));
        // The last entry is followed directly by the end marker, without the blank line that comes
        // before each category.
        QVERIFY(!index.contains(QStringLiteral("\n\n--- END STORY INDEX ---")));
    }

    // Categories sort case-sensitively by code point, so Beta comes before alpha and U+FFFD before
    // U+1D400, which UTF-16 units would reverse. Other stories goes last. Within a category case
    // is ignored and ties keep their input order: A, then b (entry 1), then B (entry 5). The empty
    // hook of x prints like no hook.
    void categoryAndEntryOrder()
    {
        const QList<Entry> entries {
            {"1", "b", "alpha", std::nullopt},
            {"2", "x", "Other stories", std::optional<QString>(QString())},
            {"3", "A", "alpha", std::nullopt},
            {"4", "z", "Beta", std::nullopt},
            {"5", "B", "alpha", std::nullopt},
            {"6", "\U0001D400", "\uFFFD", std::nullopt},
            {"7", "y", "\U0001D400", std::nullopt},
        };
        QCOMPARE(StoryMenuBuilder::formatIndex(entries),
                 QStringLiteral("--- STORY INDEX ---\n"
                                "(routing index for stories whose full text is in CONTEXT)\n"
                                "\nBeta:\n  - z\n"
                                "\nalpha:\n  - A\n  - b\n  - B\n"
                                "\n\uFFFD:\n  - \U0001D400\n"
                                "\n\U0001D400:\n  - y\n"
                                "\nOther stories:\n  - x\n"
                                "--- END STORY INDEX ---\n"));
    }

    // No entries means no text, not even the markers. A missing folder and a folder without
    // stories both give an empty list rather than a failure.
    void emptyInputsGiveEmptyText()
    {
        QCOMPARE(StoryMenuBuilder::formatIndex({}), QString());
        QVERIFY(StoryMenuBuilder::loadEntries(m_dir.path() + QStringLiteral("/missing")).isEmpty());
        QVERIFY(StoryMenuBuilder::loadEntries(folderWith({{"notes.md", "n"}})).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestStoryMenuBuilder)
#include "tst_StoryMenuBuilder.moc"
