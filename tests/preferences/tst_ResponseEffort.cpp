/*
 * Pins the values derived from each response effort level and the raw and display texts of the
 * panel materials. One data-driven test compares a level's labels, time estimate and request
 * values with a table row. A second checks how the OpenAI reasoning effort also depends on the
 * model text. The remaining tests fix the order of the listing arrays and the case-sensitive
 * parsing.
 */
#include "preferences/PanelMaterial.h"
#include "preferences/ResponseEffort.h"

#include <QTest>

using namespace quenrow;

class TestResponseEffort : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void derivedValues_data()
    {
        QTest::addColumn<ResponseEffort>("effort");
        QTest::addColumn<QStringList>("values"); // display, chip, ttft, thinking, effort, OpenAI
        const ResponseEffort e[] = {ResponseEffort::fastest, ResponseEffort::faster,
                                    ResponseEffort::fast, ResponseEffort::balanced,
                                    ResponseEffort::thorough};
        // The request values are not one rising scale: "faster" and "balanced" both use effort
        // "medium" and differ in thinking, "disabled" against "adaptive". For OpenAI the five
        // levels do rise, from "none" to "xhigh".
        QTest::newRow("fastest") << e[0] << QStringList {"Fastest",  "FST", "~3s",
                                                         "disabled", "low", "none"};
        QTest::newRow("faster") << e[1] << QStringList {"Faster",   "FSR",    "~5s",
                                                        "disabled", "medium", "low"};
        QTest::newRow("fast") << e[2]
                              << QStringList {"Fast", "FAS", "~6s", "disabled", "high", "medium"};
        QTest::newRow("balanced") << e[3] << QStringList {"Balanced", "BAL",    "~5s",
                                                          "adaptive", "medium", "high"};
        QTest::newRow("thorough") << e[4] << QStringList {"Thorough", "THR",  "~6s",
                                                          "adaptive", "high", "xhigh"};
    }

    void derivedValues()
    {
        QFETCH(ResponseEffort, effort);
        QFETCH(QStringList, values);
        // The row name doubles as the expected raw value, so a row must be named exactly as its
        // case is stored.
        QCOMPARE(rawValue(effort), QString::fromLatin1(QTest::currentDataTag()));
        QCOMPARE(responseEffortFromRawValue(rawValue(effort)), effort);
        QCOMPARE(displayLabel(effort), values[0]);
        QCOMPARE(chipLabel(effort), values[1]);
        QCOMPARE(ttftEstimate(effort), values[2]);
        // Thinking and effort are compared as one pair, taken from positions 3 and 4 of the row;
        // position 5 holds the OpenAI value.
        QCOMPARE(wireValues(effort), (ResponseEffortWireValues {values[3], values[4]}));
        QCOMPARE(openAIReasoning(effort), values[5]);
    }

    void casesInOrder()
    {
        QStringList raw;
        for (const auto effort : allResponseEfforts)
            raw << rawValue(effort);
        QCOMPARE(raw, (QStringList {"fastest", "faster", "fast", "balanced", "thorough"}));
        // "Fastest" is the display label, which must not be accepted as a raw value.
        QVERIFY(!responseEffortFromRawValue(u"Fastest"));
    }

    void openAIReasoningEffort_data()
    {
        QTest::addColumn<ResponseEffort>("effort");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("sent");
        QTest::newRow("fastest sol") << ResponseEffort::fastest << "gpt-5.6-sol"
                                     << "none";
        // Astra gets "low" where the level alone would give "none", the same rise that applies to
        // a requested effort elsewhere.
        QTest::newRow("fastest astra") << ResponseEffort::fastest << "gpt-6-astra"
                                       << "low";
        QTest::newRow("fastest luna") << ResponseEffort::fastest << "gpt-5.6-luna"
                                      << "none";
        // A model text that matches no known model leaves the level's own value unchanged.
        QTest::newRow("fastest unknown model") << ResponseEffort::fastest << "gpt-4o"
                                               << "none";
        // The model is matched by exact case, so this text counts as unknown and "none" is not
        // raised.
        QTest::newRow("fastest astra in capitals") << ResponseEffort::fastest << "GPT-6-ASTRA"
                                                   << "none";
        // "faster" already gives "low", so astra changes nothing here.
        QTest::newRow("faster astra") << ResponseEffort::faster << "gpt-6-astra"
                                      << "low";
        QTest::newRow("thorough sol") << ResponseEffort::thorough << "gpt-5.6-sol"
                                      << "xhigh";
        QTest::newRow("thorough astra") << ResponseEffort::thorough << "gpt-6-astra"
                                        << "xhigh";
        QTest::newRow("thorough luna") << ResponseEffort::thorough << "gpt-5.6-luna"
                                       << "xhigh";
    }

    void openAIReasoningEffort()
    {
        QFETCH(ResponseEffort, effort);
        QFETCH(QString, model);
        QFETCH(QString, sent);
        // Qualified because the slot of the same name would otherwise hide the free function.
        QCOMPARE(quenrow::openAIReasoningEffort(effort, model), sent);
    }

    void panelMaterials()
    {
        QStringList raw, labels;
        for (const auto material : allPanelMaterials) {
            raw << rawValue(material);
            labels << displayLabel(material);
            // Parsing returns an optional, so a text that is not recognised fails this comparison
            // as well as a wrong case would.
            QCOMPARE(panelMaterialFromRawValue(rawValue(material)), material);
        }
        QCOMPARE(raw, (QStringList {"sheer", "regular", "heavy"}));
        QCOMPARE(labels, (QStringList {"Sheer", "Regular", "Heavy"}));
        QVERIFY(!panelMaterialFromRawValue(u"Regular"));
    }
};

QTEST_GUILESS_MAIN(TestResponseEffort)
#include "tst_ResponseEffort.moc"
