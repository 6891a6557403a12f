/*
 * Checks where LoadableModule looks for modules, what it returns for symbols, and which files it
 * refuses to load. Path rules are tested on plain strings and symbol lookups on the build's real
 * modules. The refusals use copies in a temporary folder, where each row spoils one thing, such as
 * a mode, an owner or the file's content, and expects the matching message. The rows that change
 * owners need root and are skipped without it.
 */
#include "TestPaths.h"
#include "platform/http/HttpServer.h"
#include "platform/modules/LoadableModule.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quenrow;

namespace {

const QString buildModules = quenrow::test::moduleDir();

// The file name the loader expects: "/x" and "quenrow_httpd" give "/x/libquenrow_httpd.so".
QString moduleFile(const QString &folder, const QString &name)
{
    return folder + QStringLiteral("/lib") + name + QStringLiteral(".so");
}

} // namespace

// Modules load from the app's own folder only (the build tree's for its programs,
// the installed one beside an installed program) and only when no one but the
// user or the system can have put or changed them there, and only modules of
// this very build.
class TestLoadableModule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void folders_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("expected");

        const QString buildTree = quenrow::test::buildTree();
        // Relative to the folder of the program, so the rows below put it after that folder and a
        // slash.
        const QString installed = quenrow::test::moduleFromBindir();
        QTest::newRow("installed") << "/usr/bin/quenrow"
                                   << "/usr/bin/" + installed;
        QTest::newRow("the build tree's app") << buildTree + "/quenrow" << buildModules;
        QTest::newRow("a test deep in the build tree")
            << buildTree + "/tests/a/b/tst_x" << buildModules;
        // A folder whose name only starts like the build tree's is not part of it.
        QTest::newRow("a neighbour of the build tree")
            << buildTree + "2/quenrow" << buildTree + "2/" + installed;
    }

    void folders()
    {
        QFETCH(QString, executable);
        QFETCH(QString, expected);
        // Exactly one folder is expected, with no second place to fall back on. Cleaning the
        // expected path removes any ".." the relative part brings in, since the lists are compared
        // as text.
        QCOMPARE(LoadableModule::folders(executable), QStringList {QDir::cleanPath(expected)});
    }

    void symbolsOfTheBuild()
    {
        // This test is a program of the build tree: the build's modules are found.
        const auto entry = LoadableModule::symbol("quenrow_httpd", "quenrowCreateHttpServer");
        QVERIFY2(entry.ok(), qPrintable(entry.ok() ? QString() : entry.error()));
        // The symbol is a bare address, so the cast must name the factory's exact type: a wrong
        // one would compile and then fail in the call. The unique_ptr owns the server it makes.
        std::unique_ptr<HttpServer> server(reinterpret_cast<QuenrowCreateHttpServer *>(*entry)());
        QVERIFY(server);
        // Loaded once: the same address again.
        QCOMPARE(*LoadableModule::symbol("quenrow_httpd", "quenrowCreateHttpServer"), *entry);

        // Here the module loads and only the name is missing, so the message lacks the "cannot
        // load" start that a refused module gets.
        const auto missingSymbol = LoadableModule::symbol("quenrow_httpd", "nothingOfThatName");
        QVERIFY(!missingSymbol.ok());
        QCOMPARE(missingSymbol.error(),
                 QStringLiteral("libquenrow_httpd.so has no nothingOfThatName"));

        const auto missingModule = LoadableModule::symbol("quenrow_nothing", "anything");
        QVERIFY(!missingModule.ok());
        QCOMPARE(missingModule.error(),
                 QStringLiteral("cannot load libquenrow_nothing.so: libquenrow_nothing.so is not "
                                "installed"));
    }

    // Opens two modules one after the other: each must get its own handle, and each handle must
    // lead to its own factory.
    void modulesLoadedInTurnStayApart()
    {
        const auto sound = LoadableModule::open({buildModules}, QStringLiteral("quenrow_sound"));
        const auto http = LoadableModule::open({buildModules}, QStringLiteral("quenrow_httpd"));
        QVERIFY(sound.ok() && http.ok());
        QVERIFY(*sound != *http);
        QVERIFY(::dlsym(*sound, "quenrowCreateSoundBackend"));
        QVERIFY(::dlsym(*http, "quenrowCreateHttpServer"));
    }

    void placedModules_data()
    {
        QTest::addColumn<QString>("setup");
        // "*" stands for a reason whose wording is not fixed. $folder and $parent are filled in by
        // the test, as the temporary folder does not exist yet.
        QTest::addColumn<QString>("expected"); // "" when it loads; $folder is the module's

        QTest::newRow("in place") << "plain"
                                  << "";
        QTest::newRow("not there") << "none"
                                   << "libquenrow_httpd.so is not installed";
        QTest::newRow("not a library") << "garbage"
                                       << "*";
        QTest::newRow("another build's")
            << "stale"
            << "it belongs to another build of Quenrow; restart Quenrow after an update";
        QTest::newRow("a symbolic link") << "symlink"
                                         << "$folder/libquenrow_httpd.so is a symbolic link";
        QTest::newRow("file writable by all")
            << "file 0666"
            << "$folder/libquenrow_httpd.so can be changed by other users";
        QTest::newRow("folder writable by all") << "folder 0777"
                                                << "$folder can be changed by other users";
        // The sticky bit only stops others from removing or renaming what is not theirs; they
        // could still add files. So it does not help the module's own folder, though it does help
        // a folder further up, as aSafeParentAboveIsFine() shows.
        QTest::newRow("sticky folder writable by all") << "folder 1777"
                                                       << "$folder can be changed by other users";
        QTest::newRow("parent writable by all") << "parent 0777"
                                                << "$parent can be changed by other users";
        QTest::newRow("file of another user")
            << "file owner"
            << "$folder/libquenrow_httpd.so belongs to another user";
        QTest::newRow("folder of another user") << "folder owner"
                                                << "$folder belongs to another user";
    }

    void placedModules()
    {
        QFETCH(QString, setup);
        QFETCH(QString, expected);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Canonical, because the messages are compared as text and the temporary folder may be
        // reached through a symbolic link. The extra "p" level gives the rows a parent whose mode
        // they can change while the temporary folder itself stays as made.
        const QString parent = QFileInfo(root.path()).canonicalFilePath() + QStringLiteral("/p");
        const QString folder = parent + QStringLiteral("/modules");
        QVERIFY(QDir().mkpath(folder));
        const QString name = QStringLiteral("quenrow_httpd");
        const QString target = moduleFile(folder, name);

        // The stale module is copied under the name that is asked for, so it is its content that
        // gives it away, not its file name.
        if (setup == u"stale") {
            QVERIFY(QFile::copy(moduleFile(quenrow::test::staleModuleDir(),
                                           QStringLiteral("quenrow_test_stale_module")),
                                target));
        } else if (setup == u"garbage") {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a shared library");
        } else if (setup == u"symlink") {
            // The link leads to the build's own good module, which leaves the link itself as the
            // only reason to refuse it.
            QVERIFY(QFile::link(moduleFile(buildModules, name), target));
        } else if (setup != u"none") {
            QVERIFY(QFile::copy(moduleFile(buildModules, name), target));
        }
        // A copy takes over the mode of its source, which may let a group write, so each row
        // starts from a known 0644. The link is left out because chmod follows it and would change
        // the file in the build tree.
        if (QFileInfo::exists(target) && setup != u"symlink")
            QVERIFY(::chmod(QFile::encodeName(target).constData(), 0644) == 0);
        // chmod sets the bits exactly, whatever the umask, which could strip the write bits from a
        // mode given at creation.
        const auto mode = [](const QString &path, mode_t bits) {
            return ::chmod(QFile::encodeName(path).constData(), bits) == 0;
        };
        if (setup == u"file 0666")
            QVERIFY(mode(target, 0666));
        if (setup == u"folder 0777")
            QVERIFY(mode(folder, 0777));
        if (setup == u"folder 1777")
            QVERIFY(mode(folder, 01777));
        if (setup == u"parent 0777")
            QVERIFY(mode(parent, 0777));
        if (setup.endsWith(u" owner")) {
            if (::geteuid() != 0)
                QSKIP("Giving a file to another user needs root");
            // "file owner" gives away the module and leaves its folder alone; "folder owner" does
            // the reverse, so each row meets its own message.
            const QString path = setup.startsWith(u"file") ? target : folder;
            QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        }

        const auto opened = LoadableModule::open({folder}, name);
        if (expected.isEmpty()) {
            QVERIFY2(opened.ok(), qPrintable(opened.ok() ? QString() : opened.error()));
            QVERIFY(::dlsym(*opened, "quenrowCreateHttpServer"));
            return;
        }
        QVERIFY(!opened.ok());
        const QString prefix = QStringLiteral("cannot load libquenrow_httpd.so: ");
        QVERIFY2(opened.error().startsWith(prefix), qPrintable(opened.error()));
        // The text for a file that is no library is left open. It must only have the common start
        // and not claim that the module is missing, since the file is there.
        if (expected == u"*") {
            QVERIFY(!opened.error().contains(QStringLiteral("not installed")));
            return;
        }
        // Turns "$folder can be changed by other users" into the real path, for example
        // "/tmp/x/p/modules can be changed by other users".
        expected.replace(QStringLiteral("$folder"), folder)
            .replace(QStringLiteral("$parent"), parent);
        QCOMPARE(opened.error(), prefix + expected);
    }

    void aSafeParentAboveIsFine()
    {
        // /tmp and its like: writable by all, sticky and the system's. The test's own
        // temporary folder usually lies in one; make sure of it.
        QTemporaryDir sticky;
        QVERIFY(sticky.isValid());
        // The counterpart to the "parent 0777" row: here the parent is sticky and belongs to root,
        // so others can write to it but cannot rename or replace the folder "m" in it.
        if (::geteuid() == 0)
            QVERIFY(::chown(QFile::encodeName(sticky.path()).constData(), 0, 0) == 0);
        else
            QSKIP("A system-owned sticky folder needs root");
        QVERIFY(::chmod(QFile::encodeName(sticky.path()).constData(), 01777) == 0);
        // The module goes one level down, which makes the sticky folder a parent. Directly inside
        // it, the module would be refused as in the "folder 1777" row.
        const QString folder = QFileInfo(sticky.path()).canonicalFilePath() + QStringLiteral("/m");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(moduleFile(buildModules, QStringLiteral("quenrow_httpd")),
                            moduleFile(folder, QStringLiteral("quenrow_httpd"))));
        const auto opened = LoadableModule::open({folder}, QStringLiteral("quenrow_httpd"));
        QVERIFY2(opened.ok(), qPrintable(opened.ok() ? QString() : opened.error()));
    }
};

QTEST_GUILESS_MAIN(TestLoadableModule)
#include "tst_LoadableModule.moc"
