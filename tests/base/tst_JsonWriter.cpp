/*
 * Pins the exact bytes of the JSON the app writes, in a pretty and a compact layout. Both sort
 * keys by code point, escape slashes and leave non-ASCII text as UTF-8. The tests compare whole
 * outputs, so a change of a single space or escape shows, and the string tests also read the
 * result back with Qt's parser.
 */
#include "base/JsonWriter.h"

#include <QJsonDocument>
#include <QTest>

using namespace quenrow;

class TestJsonWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void prettyLayout()
    {
        // The keys are given out of order and at two levels, so the sorting is seen in the nested
        // object too.
        const QJsonObject object {
            {QStringLiteral("title"), QStringLiteral("Q3/Q4 planning")},
            {QStringLiteral("deliveredTo"), QJsonArray {}},
            {QStringLiteral("id"), QStringLiteral("0A1B")},
            {QStringLiteral("nested"),
             QJsonObject {{QStringLiteral("b"), 2}, {QStringLiteral("a"), QJsonArray {1, true}}}},
            {QStringLiteral("empty"), QJsonObject {}},
        };
        // Two spaces per level and a space on both sides of the colon. Empty arrays and objects
        // stay on one line, and there is no newline at the end.
        const QByteArray expected = "{\n"
                                    "  \"deliveredTo\" : [],\n"
                                    "  \"empty\" : {},\n"
                                    "  \"id\" : \"0A1B\",\n"
                                    "  \"nested\" : {\n"
                                    "    \"a\" : [\n"
                                    "      1,\n"
                                    "      true\n"
                                    "    ],\n"
                                    "    \"b\" : 2\n"
                                    "  },\n"
                                    "  \"title\" : \"Q3\\/Q4 planning\"\n"
                                    "}";
        QCOMPARE(JsonWriter::pretty(object), expected);
    }

    void compactLayout()
    {
        const QJsonObject object {{QStringLiteral("z"), QJsonValue::Null},
                                  {QStringLiteral("a"), QJsonArray {QStringLiteral("x/y"), 1.5}}};
        // No space anywhere between tokens, but the slash is still escaped.
        QCOMPARE(JsonWriter::compact(object), QByteArray(R"({"a":["x\/y",1.5],"z":null})"));
    }

    void keysSortByCodePoint()
    {
        const QJsonObject object {{QStringLiteral("b"), 1},
                                  {QStringLiteral("B"), 2},
                                  {QStringLiteral("ab"), 3},
                                  {QStringLiteral("a"), 4},
                                  {QStringLiteral("é"), 5}};
        // B is 0x42, a is 0x61, b is 0x62 and é is 0xE9. A key that begins another comes first, so
        // a stands before ab. An order that follows a language would put the capital elsewhere.
        QCOMPARE(JsonWriter::compact(object), QByteArray(R"({"B":2,"a":4,"ab":3,"b":1,"é":5})"));
    }

    void numbers_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("integer") << QJsonValue(45) << QByteArray("45");
        QTest::newRow("integral double") << QJsonValue(45.0) << QByteArray("45");
        QTest::newRow("fraction") << QJsonValue(45.5) << QByteArray("45.5");
        QTest::newRow("shortest round trip") << QJsonValue(0.1) << QByteArray("0.1");
        QTest::newRow("negative") << QJsonValue(-2.25) << QByteArray("-2.25");
        // This is 2^53 + 1, which a double can't hold: by way of one it would end in 992. It must
        // be written from the integer.
        QTest::newRow("large integer keeps digits")
            << QJsonValue(qint64(9007199254740993)) << QByteArray("9007199254740993");
        // The exponent has two digits, so 1e-7 comes out as 1e-07.
        QTest::newRow("tiny") << QJsonValue(1e-7) << QByteArray("1e-07");
    }

    void numbers()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QByteArray, expected);
        // The value is wrapped in an array and the brackets are added to the expected bytes, so
        // each row needs only the number itself.
        QCOMPARE(JsonWriter::compact(QJsonArray {value}), "[" + expected + "]");
    }

    void stringEscapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("quote and backslash")
            << QStringLiteral("a\"b\\c") << QByteArray(R"("a\"b\\c")");
        QTest::newRow("slash") << QStringLiteral("https://x.test/a")
                               << QByteArray(R"("https:\/\/x.test\/a")");
        QTest::newRow("named controls")
            << QStringLiteral("\b\f\n\r\t") << QByteArray(R"("\b\f\n\r\t")");
        QTest::newRow("other control") << QString(QChar(0x01)) << QByteArray(R"("\u0001")");
        // Two slashes in a row and two controls at the end leave no plain text between escapes,
        // which tests runs of length zero.
        QTest::newRow("escapes at both ends and side by side")
            << QStringLiteral("\"a//b\n\x01") << QByteArray("\"\\\"a\\/\\/b\\n\\u0001\"");
        QTest::newRow("empty") << QString() << QByteArray("\"\"");
        QTest::newRow("non-ASCII stays UTF-8")
            << QStringLiteral("Café ✓") << QStringLiteral("\"Café ✓\"").toUtf8();
    }

    void stringEscapes()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(JsonWriter::quoted(text), expected);
        // Whatever we write, a standard reader reads back the same text.
        const QJsonDocument back = QJsonDocument::fromJson("[" + expected + "]");
        // The output already equals the expected bytes, so parsing those checks the output too.
        // The array around them gives the parser a container to start from.
        QCOMPARE(back.array().first().toString(), text);
    }

    // Plain text is looked through a word at a time: an escape must be found at
    // every place in a word and across the end of one.
    void escapesAtEveryOffset()
    {
        // The space and 0x7f are here for not being escaped. The space comes right after 0x1f, the
        // last control character that must be.
        const std::pair<QChar, QByteArray> escapes[] = {
            {u'"', R"(\")"},  {u'\\', R"(\\)"},           {u'/', R"(\/)"},
            {u'\n', R"(\n)"}, {QChar(0x01), R"(\u0001)"}, {QChar(0x1f), R"(\u001f)"},
            {u' ', " "},      {QChar(0x7f), "\x7f"},
        };
        for (const auto &[character, escaped] : escapes) {
            // Twenty places in a row put the character at each position of an eight-byte word more
            // than once.
            for (int at = 0; at < 20; ++at) {
                // Non-ASCII around it puts bytes with the high bit in the words.
                const QString before = QStringLiteral("é") + QString(at, u'a');
                const QString after = QStringLiteral("bcdéfghijklmnopqrstu");
                const QByteArray expected = '"' + before.toUtf8() + escaped + after.toUtf8() + '"';
                // Compared by hand so that a failure names the character and its place, which a
                // plain comparison of the bytes would not show.
                if (JsonWriter::quoted(before + character + after) != expected)
                    QFAIL(qPrintable(QStringLiteral("U+%1 after %2 characters")
                                         .arg(character.unicode(), 4, 16, QLatin1Char('0'))
                                         .arg(at)));
            }
        }
    }

    void nonFiniteBecomesNull()
    {
        // JSON has no way to write infinity or NaN, so null keeps the document valid.
        QCOMPARE(JsonWriter::number(std::numeric_limits<double>::infinity()), QByteArray("null"));
        QCOMPARE(JsonWriter::number(std::numeric_limits<double>::quiet_NaN()), QByteArray("null"));
    }
};

QTEST_GUILESS_MAIN(TestJsonWriter)
#include "tst_JsonWriter.moc"
