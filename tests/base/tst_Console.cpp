#include "ConsoleCapture.h"
#include "LogCapture.h"
#include "base/Console.h"
#include "base/Logging.h"

#include <QTest>

using namespace quenrow;

QUENROW_LOGGING_CATEGORY(lcSample, "Sample")

class TestConsole : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linesReachTheSinkWhole()
    {
        test::ConsoleCapture capture;
        Console::write(QStringLiteral("Quenrow: first"));
        Console::write(QStringLiteral("Quenrow URL: second"));
        QCOMPARE(
            capture.lines(),
            QStringList({QStringLiteral("Quenrow: first"), QStringLiteral("Quenrow URL: second")}));
    }

    void categoriesCarryTheApplicationPrefix()
    {
        QCOMPARE(QByteArray(lcSample().categoryName()), QByteArray("org.quenrow.Quenrow.Sample"));
        test::LogCapture logs;
        qCInfo(lcSample) << "Rescanned meeting index:" << 3 << "meetings";
        QCOMPARE(logs.messages(QStringLiteral("Sample")),
                 QStringList {QStringLiteral("Rescanned meeting index: 3 meetings")});
    }
};

QTEST_GUILESS_MAIN(TestConsole)
#include "tst_Console.moc"
