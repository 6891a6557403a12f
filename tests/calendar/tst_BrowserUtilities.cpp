/*
 * Checks how installed browsers are found from desktop entries and how a meeting link is opened,
 * in the chosen browser or through the default handler. Each test gets its own home, environment
 * and program folder. In that folder a fake browser and a fake xdg-open are shell scripts that
 * write their arguments to a file. A test opens a link, waits for one of these files and compares
 * its lines, so no real browser is started.
 */
#include "IsolatedHome.h"
#include "LogCapture.h"
#include "TestPaths.h"
#include "calendar/BrowserUtilities.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quenrow;

namespace {

// Sets environment variables for the life of the object.
class EnvironmentGuard
{
public:
    ~EnvironmentGuard()
    {
        // An empty optional stands for a variable that was not set at all; it is unset again, not
        // left as an empty string.
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }
    void set(const char *name, const QString &value)
    {
        // Only the first change of a variable saves its value. XDG_DATA_DIRS is set in init() and
        // again in a test, and what comes back is the value from before init().
        if (!m_saved.contains(name))
            m_saved.insert(name,
                           qEnvironmentVariableIsSet(name)
                               ? std::optional<QByteArray>(qgetenv(name))
                               : std::nullopt);
        qputenv(name, value.toUtf8());
    }

private:
    QHash<QByteArray, std::optional<QByteArray>> m_saved;
};

const QString fixtures = quenrow::test::fixturesDir() + QStringLiteral("/applications");

void writeFile(const QString &path, const QByteArray &contents, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner);
}

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Each recorded line ends in a newline, so the split leaves an empty last element: "a\nb\n"
    // gives a, b and an empty string, which is dropped. A file that cannot be opened gives an
    // empty list.
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

class TestBrowserUtilities : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::IsolatedHome> m_home;
    std::unique_ptr<EnvironmentGuard> m_env;
    std::unique_ptr<QTemporaryDir> m_bin;

    QString browserRecord() const { return m_bin->filePath(QStringLiteral("browser.args")); }
    QString handlerRecord() const { return m_bin->filePath(QStringLiteral("xdg-open.args")); }

    // A program that writes its arguments, one a line, to record.
    void writeRecorder(const QString &name, const QString &record)
    {
        // The arguments go to a temporary name that is then moved into place. Tests wait for the
        // record to exist, and without the move they could read it half written. Quoting "$@"
        // keeps each argument whole, and mv has its full path so that it does not depend on PATH.
        const QString script = QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.tmp'\n"
                                              "exec /bin/mv '%1.tmp' '%1'\n")
                                   .arg(record);
        writeFile(m_bin->filePath(name), script.toUtf8(), true);
    }

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<test::IsolatedHome>();
        m_env = std::make_unique<EnvironmentGuard>();
        m_bin = std::make_unique<QTemporaryDir>();
        // Points at a folder that is not created, so that browsers installed on the machine stay
        // out of the results.
        m_env->set("XDG_DATA_DIRS", m_home->root() + QStringLiteral("/no-system-data"));
        // The test's folder comes first so that its xdg-open is found before the system's.
        m_env->set("PATH", m_bin->path() + QStringLiteral(":/usr/bin:/bin"));
        writeRecorder(QStringLiteral("fake-browser"), browserRecord());
        writeRecorder(QStringLiteral("xdg-open"), handlerRecord());
        // The %u in Exec is the place of the link, so the recorder should see "--new-window" and
        // then the link as two arguments.
        writeFile(m_home->dataHome() + QStringLiteral("/applications/fake-browser.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Fake\n"
                  "Exec=fake-browser --new-window %u\nMimeType=x-scheme-handler/https;\n");
        // A valid entry whose program does not exist, for the case where a chosen browser is known
        // but cannot be started.
        writeFile(m_home->dataHome() + QStringLiteral("/applications/broken-browser.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Broken\n"
                  "Exec=/nonexistent/broken-browser %u\nMimeType=x-scheme-handler/https;\n");
    }

    void cleanup()
    {
        // m_env took its saved values after m_home was made, so it is undone first.
        m_env.reset(); // restores PATH and XDG_DATA_DIRS
        m_home.reset();
        m_bin.reset();
    }

    void installedBrowsersFromApplicationFolders()
    {
        m_env->set("XDG_DATA_HOME", fixtures + QStringLiteral("/home"));
        // Folder order matters: the data home comes before system1, and system1 before system2.
        // That is why the entry from home precedes the one from system2 when both names are
        // "firefox" in lower case.
        m_env->set("XDG_DATA_DIRS",
                   fixtures + QStringLiteral("/system1:") + fixtures + QStringLiteral("/system2"));
        // Fixes the locale so that the names compared below do not vary with the machine's
        // language.
        m_env->set("LC_ALL", QStringLiteral("C"));
        const auto at = [](const QString &relative) {
            return QUrl::fromLocalFile(fixtures + u'/' + relative);
        };
        // Sorted by lower-cased name. An entry in a subfolder has the folder in its identifier,
        // joined by a hyphen: kde4/konqueror.desktop becomes kde4-konqueror.desktop.
        const QList<BrowserEntry> expected {
            {"Arc", "arc.desktop", at("system1/applications/arc.desktop")},
            // Equal lower-cased names keep the folders' order.
            {"firefox", "firefox.desktop", at("home/applications/firefox.desktop")},
            {"Firefox", "org.mozilla.firefox.desktop",
             at("system2/applications/org.mozilla.firefox.desktop")},
            {"Konqueror", "kde4-konqueror.desktop",
             at("system1/applications/kde4/konqueror.desktop")},
            // No Name: the file name without its extension.
            {"plainbrowser", "plainbrowser.desktop",
             at("system1/applications/plainbrowser.desktop")},
        };
        QCOMPARE(BrowserUtilities::installedBrowsers(), expected);
    }

    void openJoinURL_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("browserArgs"); // empty: the browser is not started
        QTest::addColumn<QStringList>("handlerArgs");

        // The link carries shell syntax: it must arrive as one argument, as it is.
        const QString zoom = QStringLiteral("https://zoom.us/j/1?pwd=a;b$(touch%20x)&c='d'");
        QTest::newRow("chosen browser") << "fake-browser.desktop" << zoom
                                        << QStringList {"--new-window", zoom} << QStringList();
        // An empty identifier means that no browser was chosen.
        QTest::newRow("no choice") << "" << zoom << QStringList() << QStringList {zoom};
        QTest::newRow("app link with no choice goes to its handler")
            << ""
            << "zoommtg://zoom.us/join?confno=1" << QStringList()
            << QStringList {"zoommtg://zoom.us/join?confno=1"};
        QTest::newRow("chosen browser uninstalled")
            << "gone.desktop" << zoom << QStringList() << QStringList {zoom};
        // Finding the entry is not enough: when its program fails to start, the link must still
        // reach the default handler.
        QTest::newRow("chosen browser's program missing")
            << "broken-browser.desktop" << zoom << QStringList() << QStringList {zoom};
    }

    void openJoinURL()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, link);
        QFETCH(QStringList, browserArgs);
        QFETCH(QStringList, handlerArgs);

        // Success is expected in every row, including those that fall back to the handler.
        QVERIFY(BrowserUtilities::openJoinURL(QUrl(link), {chosen}));
        // An empty browserArgs marks the rows where the handler should get the link; the same test
        // picks the expected lines.
        const QString record = browserArgs.isEmpty() ? handlerRecord() : browserRecord();
        const QStringList expected = browserArgs.isEmpty() ? handlerArgs : browserArgs;
        // The program runs as a separate process, so its record may appear only after the call has
        // returned.
        QTRY_VERIFY(QFile::exists(record));
        QCOMPARE(readLines(record), expected);
        // The other program must not have run as well, or the link would be opened twice.
        QVERIFY(!QFile::exists(browserArgs.isEmpty() ? browserRecord() : handlerRecord()));
    }

    void unsafeLinksAreNotOpened_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("javascript") << "javascript:alert(1)";
        QTest::newRow("other handler") << "ms-settings:privacy";
    }

    void unsafeLinksAreNotOpened()
    {
        QFETCH(QString, link);
        test::LogCapture log;
        // Having a chosen browser does not get such a link through. It is refused here and again
        // without a choice, and each refusal logs one message, hence the 2 below.
        QVERIFY(
            !BrowserUtilities::openJoinURL(QUrl(link), {QStringLiteral("fake-browser.desktop")}));
        QVERIFY(!BrowserUtilities::openJoinURL(QUrl(link)));
        QCOMPARE(log.messages(QStringLiteral("BrowserUtilities")).size(), 2);
    }

    void missingDefaultHandlerIsReported()
    {
        // With the fake handler removed and PATH cut down to the test's folder, no xdg-open can be
        // found, so the call has to return false.
        QFile::remove(m_bin->filePath(QStringLiteral("xdg-open")));
        m_env->set("PATH", m_bin->path());
        QVERIFY(!BrowserUtilities::openJoinURL(QUrl(QStringLiteral("https://zoom.us/j/1"))));
    }
};

QTEST_GUILESS_MAIN(TestBrowserUtilities)
#include "tst_BrowserUtilities.moc"
