#include "platform/http/HttpServer.h"
#include "platform/modules/LoadableModule.h"

#include <QDir>
#include <QTest>

using namespace quenrow;

// Modules load from the app's own folders only: the installed layout beside the
// program, and the build tree's folder for programs of that build tree.
class TestLoadableModule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void folders_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QStringList>("expected");

        const QString buildTree = QStringLiteral(QUENROW_BUILD_TREE);
        const QString libdir = QStringLiteral(QUENROW_INSTALL_LIBDIR);
        const QString modules = QStringLiteral(QUENROW_MODULE_DIR);
        QTest::newRow("installed")
            << "/usr/bin/quenrow" << QStringList {"/usr/" + libdir + "/quenrow"};
        QTest::newRow("the build tree's app") << buildTree
                + "/quenrow" << QStringList {buildTree + "/../" + libdir + "/quenrow", modules};
        QTest::newRow("a test deep in the build tree")
            << buildTree + "/tests/a/b/tst_x"
            << QStringList {buildTree + "/tests/a/" + libdir + "/quenrow", modules};
        // A folder whose name only starts like the build tree's is not part of it.
        QTest::newRow("a neighbour of the build tree")
            << buildTree + "2/quenrow" << QStringList {buildTree + "2/../" + libdir + "/quenrow"};
    }

    void folders()
    {
        QFETCH(QString, executable);
        QFETCH(QStringList, expected);
        for (QString &folder : expected)
            folder = QDir::cleanPath(folder);
        QCOMPARE(LoadableModule::folders(executable), expected);
    }

    void symbols()
    {
        // This test is a program of the build tree: the build's modules are found.
        const auto entry = LoadableModule::symbol("quenrow_httpd", "quenrowCreateHttpServer");
        QVERIFY2(entry.ok(), qPrintable(entry.ok() ? QString() : entry.error()));
        std::unique_ptr<HttpServer> server(reinterpret_cast<QuenrowCreateHttpServer *>(*entry)());
        QVERIFY(server);
        QVERIFY(!server->isServing());
        // Loaded once: the same address again.
        QCOMPARE(*LoadableModule::symbol("quenrow_httpd", "quenrowCreateHttpServer"), *entry);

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
};

QTEST_GUILESS_MAIN(TestLoadableModule)
#include "tst_LoadableModule.moc"
