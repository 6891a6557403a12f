/*
 * Checks the figures that ResponseDiagnostics derives from raw counts (input total, cache ratio
 * and verdict, output rate, tier match) and its conversion to and from JSON. Apart from the label
 * and round-trip tests, the checks come in pairs: a `_data` slot fills a table and Qt Test runs
 * the slot of the same name once per row. A row builds a fresh object, sets the fields it needs
 * and compares the results. An empty optional means "not reported" and is kept apart from zero
 * throughout.
 */
#include "assistant/ResponseDiagnostics.h"

#include <QJsonDocument>
#include <QTest>

using namespace quenrow;

using Count = std::optional<qint64>;
using Health = std::optional<ResponseDiagnostics::CacheHealth>;
using Tier = std::optional<QString>;

class TestResponseDiagnostics : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cacheVerdict_data()
    {
        QTest::addColumn<Count>("input");
        QTest::addColumn<Count>("cacheRead");
        QTest::addColumn<Count>("cacheWrite");
        QTest::addColumn<Count>("total");
        QTest::addColumn<std::optional<double>>("ratio");
        QTest::addColumn<Health>("health");

        using H = ResponseDiagnostics::CacheHealth;
        using R = std::optional<double>;
        // The ratio is cache reads over the total of all three counts, here 900 / (100 + 900) =
        // 0.9. The bound for warm is inclusive; the 0.899 row below sits just under it.
        QTest::newRow("ratio 0.9 is warm")
            << Count(100) << Count(900) << Count() << Count(1000) << R(0.9) << Health(H::warm);
        // 400 / (500 + 400 + 100) = 0.4. Below one half, the verdict turns on writes: with them it
        // is churning, without them, as in the next row, cold.
        QTest::newRow("read and rewritten below half is churning")
            << Count(500) << Count(400) << Count(100) << Count(1000) << R(0.4)
            << Health(H::churning);
        QTest::newRow("below half without writes is cold")
            << Count(500) << Count(400) << Count() << Count(900) << R(400.0 / 900.0)
            << Health(H::cold);
        QTest::newRow("0.6 is cold despite writes")
            << Count(300) << Count(600) << Count(100) << Count(1000) << R(0.6) << Health(H::cold);
        // An unreported read count still gives a ratio of 0.0, since the total of 6000 is known.
        // Churning needs some reads, so writes alone leave the verdict at cold.
        QTest::newRow("ratio 0 with writes is cold, not churning")
            << Count(1000) << Count() << Count(5000) << Count(6000) << R(0.0) << Health(H::cold);
        QTest::newRow("just below 0.9 is cold")
            << Count(101) << Count(899) << Count() << Count(1000) << R(0.899) << Health(H::cold);
        QTest::newRow("only cache reads is warm")
            << Count() << Count(7) << Count() << Count(7) << R(1.0) << Health(H::warm);
        // Reported zeros add up to a present total of 0, but 0 / 0 has no ratio and therefore no
        // verdict. In the next row the total is absent too.
        QTest::newRow("all zero: a total without a verdict")
            << Count(0) << Count(0) << Count(0) << Count(0) << R() << Health();
        QTest::newRow("nothing reported")
            << Count() << Count() << Count() << Count() << R() << Health();
    }

    void cacheVerdict()
    {
        QFETCH(Count, input);
        QFETCH(Count, cacheRead);
        QFETCH(Count, cacheWrite);
        QFETCH(Count, total);
        QFETCH(std::optional<double>, ratio);
        QFETCH(Health, health);

        ResponseDiagnostics diagnostics;
        diagnostics.inputTokens = input;
        diagnostics.cacheReadTokens = cacheRead;
        diagnostics.cacheCreateTokens = cacheWrite;
        QCOMPARE(diagnostics.totalInputTokens(), total);
        // Presence is compared first, so the dereference below is reached only when both sides
        // hold a value. Comparing plain doubles also gives QCOMPARE's fuzzy match, which an
        // optional would not get.
        QCOMPARE(diagnostics.cacheHitRatio().has_value(), ratio.has_value());
        if (ratio)
            QCOMPARE(*diagnostics.cacheHitRatio(), *ratio);
        QCOMPARE(diagnostics.cacheHealth(), health);
    }

    void healthLabels()
    {
        QCOMPARE(label(ResponseDiagnostics::CacheHealth::warm), "warm");
        QCOMPARE(label(ResponseDiagnostics::CacheHealth::cold), "cold");
        QCOMPARE(label(ResponseDiagnostics::CacheHealth::churning), "churning");
    }

    void tokensPerSecond_data()
    {
        QTest::addColumn<Count>("output");
        QTest::addColumn<Count>("firstText");
        QTest::addColumn<Count>("total");
        QTest::addColumn<std::optional<double>>("rate");

        using R = std::optional<double>;
        // The rate covers only the time after the first text: 300 tokens in 4000 - 1000 = 3000 ms
        // make 100 per second.
        QTest::newRow("300 tokens over 3 s") << Count(300) << Count(1000) << Count(4000) << R(100);
        QTest::newRow("one token over 1 ms") << Count(1) << Count(0) << Count(1) << R(1000);
        // A window of 0 ms, or of -1 ms in the next row, yields no rate instead of a division by
        // zero or a negative figure.
        QTest::newRow("first text at the end") << Count(300) << Count(4000) << Count(4000) << R();
        QTest::newRow("first text after the end")
            << Count(300) << Count(4001) << Count(4000) << R();
        // Zero tokens count as "no rate", not as a rate of 0.
        QTest::newRow("no output") << Count(0) << Count(1000) << Count(4000) << R();
        QTest::newRow("output unknown") << Count() << Count(1000) << Count(4000) << R();
        QTest::newRow("no first text") << Count(300) << Count() << Count(4000) << R();
        QTest::newRow("no total") << Count(300) << Count(1000) << Count() << R();
    }

    void tokensPerSecond()
    {
        QFETCH(Count, output);
        QFETCH(Count, firstText);
        QFETCH(Count, total);
        QFETCH(std::optional<double>, rate);

        ResponseDiagnostics diagnostics;
        diagnostics.outputTokens = output;
        diagnostics.timeToFirstTokenMs = firstText;
        diagnostics.totalMs = total;
        QCOMPARE(diagnostics.tokensPerSec(), rate);
    }

    void serviceTier_data()
    {
        QTest::addColumn<Tier>("requested");
        QTest::addColumn<Tier>("actual");
        QTest::addColumn<bool>("confirmed");

        QTest::newRow("same tier") << Tier("default") << Tier("default") << true;
        // "priority" and "fast" are accepted as two names for one tier, in both directions; other
        // pairs must match exactly.
        QTest::newRow("priority served as fast") << Tier("priority") << Tier("fast") << true;
        QTest::newRow("fast served as priority") << Tier("fast") << Tier("priority") << true;
        QTest::newRow("priority served as default") << Tier("priority") << Tier("default") << false;
        QTest::newRow("default, none reported") << Tier("default") << Tier() << false;
        QTest::newRow("nothing requested (Anthropic)") << Tier() << Tier("priority") << false;
        // Two absent tiers are equal as optionals, yet nothing was requested, so a plain
        // comparison of the two fields would give the wrong answer here.
        QTest::newRow("neither") << Tier() << Tier() << false;
    }

    void serviceTier()
    {
        QFETCH(Tier, requested);
        QFETCH(Tier, actual);
        QFETCH(bool, confirmed);

        ResponseDiagnostics diagnostics;
        diagnostics.requestedServiceTier = requested;
        diagnostics.actualServiceTier = actual;
        QCOMPARE(diagnostics.serviceTierConfirmed(), confirmed);
    }

    void jsonRoundTripKeepsEveryField()
    {
        // Absent fields are left out of the object altogether, not written as null.
        QCOMPARE(
            QJsonDocument(ResponseDiagnostics::empty().toJson()).toJson(QJsonDocument::Compact),
            "{}");

        // The values all differ, so a field decoded into another one's place breaks the comparison
        // below.
        ResponseDiagnostics full;
        full.transcriptMs = 1;
        full.networkPrefillMs = 2;
        full.timeToFirstTokenMs = 3;
        full.totalMs = 4;
        full.outputTokens = 5;
        full.reasoningTokens = 6;
        full.inputTokens = 7;
        full.cacheReadTokens = 8;
        // This is 2^53, the end of the range in which a double can hold every integer; it has to
        // come back unchanged.
        full.cacheCreateTokens = 9'007'199'254'740'992;
        full.requestedServiceTier = "priority";
        full.actualServiceTier = "fast";
        const QJsonObject object = full.toJson();
        // Nine counts and two tiers. Because absent fields are omitted, a new field shows up in
        // this number only once it is set above.
        QCOMPARE(object.size(), 11);
        QCOMPARE(object.value("cacheCreateTokens").toInteger(), 9'007'199'254'740'992);
        QCOMPARE(object.value("requestedServiceTier").toString(), "priority");
        const auto decoded = ResponseDiagnostics::fromJson(object);
        QVERIFY(decoded.ok());
        QCOMPARE(decoded.value(), full);
        // Equality sees every field.
        for (const auto &key : object.keys()) {
            // Decoding without one key must succeed and differ from `full`. A field that
            // operator== forgot would compare equal here, and the failure message names its key.
            QJsonObject missing = object;
            missing.remove(key);
            QVERIFY2(ResponseDiagnostics::fromJson(missing).value() != full, qPrintable(key));
        }
    }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error"); // empty: decodes to `empty` with totalMs 5

        QTest::newRow("unknown key ignored") << QByteArray("{\"totalMs\":5,\"x\":1}") << "";
        QTest::newRow("nulls are absent")
            << QByteArray("{\"totalMs\":5,\"inputTokens\":null,\"actualServiceTier\":null}") << "";
        // JSON has a single number type, so 5.0 is accepted as the integer 5, while 1.5 is refused
        // in the rows below.
        QTest::newRow("whole double") << QByteArray("{\"totalMs\":5.0}") << "";

        const char *const counts[] = {"transcriptMs", "networkPrefillMs", "timeToFirstTokenMs",
                                      "totalMs",      "outputTokens",     "reasoningTokens",
                                      "inputTokens",  "cacheReadTokens",  "cacheCreateTokens"};
        for (const char *key : counts) {
            // For `totalMs` itself this text holds the key twice, 5 and then "12"; the row relies
            // on the parser keeping the later one.
            QTest::addRow("%s as a string", key)
                << QByteArray("{\"totalMs\":5,\"") + key + "\":\"12\"}"
                << QStringLiteral("diagnostics: \"%1\" must be an integer").arg(key);
            QTest::addRow("%s as a fraction", key)
                << QByteArray("{\"") + key + "\":1.5}"
                << QStringLiteral("diagnostics: \"%1\" must be an integer").arg(key);
        }
        for (const char *key : {"requestedServiceTier", "actualServiceTier"}) {
            QTest::addRow("%s as a number", key) << QByteArray("{\"") + key
                    + "\":1}" << QStringLiteral("diagnostics: \"%1\" must be a string").arg(key);
        }
    }

    void decoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);

        // Text that fails to parse becomes an empty object here, so a typo in a success row shows
        // up as a missing `totalMs`.
        const auto decoded = ResponseDiagnostics::fromJson(QJsonDocument::fromJson(json).object());
        if (!error.isEmpty()) {
            QVERIFY(!decoded.ok());
            QCOMPARE(decoded.error(), error);
            return;
        }
        QVERIFY(decoded.ok());
        // Starting from empty() also proves that ignored keys and nulls left nothing behind in the
        // other fields.
        ResponseDiagnostics expected = ResponseDiagnostics::empty();
        expected.totalMs = 5;
        QCOMPARE(decoded.value(), expected);
    }
};

QTEST_GUILESS_MAIN(TestResponseDiagnostics)
#include "tst_ResponseDiagnostics.moc"
