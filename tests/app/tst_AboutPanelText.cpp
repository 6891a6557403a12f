/*
 * Checks how AboutPanelText turns an optional version and an optional build string into the two
 * lines of the About panel, and that current() uses the values in BuildInfo. The beta suffix
 * depends on the build string being a whole number of at least 10, while the build line repeats
 * the string as it stands.
 */
#include "BuildInfo.h"
#include "app/AboutPanelText.h"

#include <QTest>

using namespace quenrow;

class TestAboutPanelText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void versionLines_data()
    {
        QTest::addColumn<std::optional<QString>>("shortVersion");
        QTest::addColumn<std::optional<QString>>("build");
        QTest::addColumn<QString>("applicationVersion");
        QTest::addColumn<QString>("version");
        const std::optional<QString> v14 = QStringLiteral("1.4");
        // Wraps the text in an optional, because QFETCH needs the stored type to be exactly that
        // of the column.
        const auto build = [](const char *text) {
            return std::optional(QString::fromLatin1(text));
        };
        QTest::newRow("build 10 is a beta") << v14 << build("10") << "1.4 beta 10"
                                            << "build 10";
        QTest::newRow("build 9 is not") << v14 << build("9") << "1.4"
                                        << "build 9";
        QTest::newRow("not an integer") << v14 << build("12a") << "1.4"
                                        << "build 12a";
        // The beta number is printed from the parsed value, so 0012 becomes 12, while the build
        // line keeps the raw text.
        QTest::newRow("leading zeros dropped in the beta number")
            << v14 << build("0012") << "1.4 beta 12"
            << "build 0012";
        QTest::newRow("explicit plus sign") << v14 << build("+12") << "1.4 beta 12"
                                            << "build +12";
        QTest::newRow("negative") << v14 << build("-12") << "1.4"
                                  << "build -12";
        // A leading blank makes the text no number, hence no beta. The two spaces in the expected
        // line are the separator and the blank itself.
        QTest::newRow("blanks around") << v14 << build(" 12") << "1.4"
                                       << "build  12";
        // A number too large to parse is handled like text and gives no beta.
        QTest::newRow("beyond 64 bits") << v14 << build("99999999999999999999") << "1.4"
                                        << "build 99999999999999999999";
        // Missing values show as a question mark in both lines.
        QTest::newRow("no version keys")
            << std::optional<QString>() << std::optional<QString>() << "?"
            << "build ?";
    }

    void versionLines()
    {
        QFETCH(std::optional<QString>, shortVersion);
        QFETCH(std::optional<QString>, build);
        QFETCH(QString, applicationVersion);
        QFETCH(QString, version);
        const AboutPanelText text = AboutPanelText::make(shortVersion, build);
        QCOMPARE(text.applicationVersion, applicationVersion);
        QCOMPARE(text.version, version);
    }

    void currentComesFromTheBuild()
    {
        QCOMPARE(AboutPanelText::current(),
                 AboutPanelText::make(QString::fromLatin1(BuildInfo::version),
                                      QString::fromLatin1(BuildInfo::build)));
    }
};

QTEST_GUILESS_MAIN(TestAboutPanelText)
#include "tst_AboutPanelText.moc"
