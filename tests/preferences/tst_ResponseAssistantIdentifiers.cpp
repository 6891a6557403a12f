/*
 * Pins the raw texts, listing order, display texts and fast-mode support of the assistant's
 * provider, model, verbosity and double-click effort enums. The expected texts are literals, so
 * renaming or reordering a case fails here. A helper template turns an enum's listing array into
 * text and parses each entry back on the way, which lets one comparison cover order, spelling and
 * round trip. A data-driven test then checks which reasoning effort is sent to an OpenAI model for
 * a requested one.
 */
#include "preferences/OpenAIResponseAssistantModel.h"
#include "preferences/ResponseAssistantDoubleClickEffort.h"
#include "preferences/ResponseAssistantModel.h"
#include "preferences/ResponseAssistantProvider.h"
#include "preferences/ResponseAssistantVerbosity.h"

#include <QTest>

using namespace quenrow;

namespace {

// Every case round-trips through its raw value, in listing order.
template<typename Enum, std::size_t N>
QStringList rawValues(const std::array<Enum, N> &all,
                      std::optional<Enum> (*fromRawValue)(QStringView))
{
    QStringList result;
    for (const Enum value : all) {
        // A failed parse gives an empty optional, which compares unequal to any case, so it is
        // caught here too. The helper returns a one-element list instead of using QCOMPARE, whose
        // plain return does not fit a function with a result; that list then fails the caller's
        // comparison.
        if (fromRawValue(rawValue(value)) != value)
            return {QStringLiteral("round trip failed")};
        result << rawValue(value);
    }
    return result;
}

} // namespace

class TestResponseAssistantIdentifiers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void casesInListingOrder()
    {
        QCOMPARE(rawValues(allResponseAssistantProviders, &responseAssistantProviderFromRawValue),
                 (QStringList {"anthropic", "openai"}));
        QCOMPARE(rawValues(allResponseAssistantModels, &responseAssistantModelFromRawValue),
                 (QStringList {"claude-opus-5", "claude-sonnet-5", "claude-haiku-4-5"}));
        // The order is the listing array's own and not sorted by version: gpt-6-astra stands
        // between the two 5.6 models.
        QCOMPARE(
            rawValues(allOpenAIResponseAssistantModels, &openAIResponseAssistantModelFromRawValue),
            (QStringList {"gpt-5.6-sol", "gpt-6-astra", "gpt-5.6-luna"}));
        QCOMPARE(
            rawValues(allResponseAssistantVerbosities, &responseAssistantVerbosityFromRawValue),
            (QStringList {"terse", "standard", "conversational"}));
        QCOMPARE(rawValues(allResponseAssistantDoubleClickEfforts,
                           &responseAssistantDoubleClickEffortFromRawValue),
                 (QStringList {"high", "xhigh"}));
    }

    // Parsing neither folds case nor trims: a capital letter, a leading space or a trailing space
    // gives no value, and so does empty text.
    void parsingIsExact()
    {
        QVERIFY(!responseAssistantProviderFromRawValue(u"OpenAI"));
        QVERIFY(!responseAssistantProviderFromRawValue(u"openAI"));
        QVERIFY(!responseAssistantModelFromRawValue(u"Claude-Sonnet-5"));
        QVERIFY(!responseAssistantModelFromRawValue(u" claude-sonnet-5"));
        QVERIFY(!openAIResponseAssistantModelFromRawValue(u"gpt-6-astra "));
        QVERIFY(!responseAssistantVerbosityFromRawValue(u"Terse"));
        QVERIFY(!responseAssistantDoubleClickEffortFromRawValue(u"XHIGH"));
        QVERIFY(!responseAssistantDoubleClickEffortFromRawValue(u""));
    }

    void namesAndNotes()
    {
        QCOMPARE(displayName(ResponseAssistantProvider::openAI), QStringLiteral("OpenAI"));
        QCOMPARE(displayName(ResponseAssistantModel::haiku45),
                 QStringLiteral("Claude Haiku 4.5 (fastest)"));
        // No restrictions is an empty optional, not an empty text, so a caller can test for a
        // note's presence.
        QCOMPARE(restrictionsNote(ResponseAssistantModel::sonnet5), std::nullopt);
        QCOMPARE(restrictionsNote(ResponseAssistantModel::haiku45),
                 QStringLiteral("200K context (not 1M). May refuse more often on sensitive "
                                "prompts."));
        QVERIFY(supportsFastMode(ResponseAssistantModel::opus5));
        QVERIFY(!supportsFastMode(ResponseAssistantModel::sonnet5));
        QVERIFY(!supportsFastMode(ResponseAssistantModel::haiku45));
        QCOMPARE(displayName(OpenAIResponseAssistantModel::luna),
                 QStringLiteral("GPT-5.6 Luna (fastest / cheapest)"));
        QCOMPARE(displayName(ResponseAssistantDoubleClickEffort::xhigh),
                 QStringLiteral("Extra High"));
    }

    void reasoningEffort_data()
    {
        QTest::addColumn<OpenAIResponseAssistantModel>("model");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("sent");
        // In these rows astra is the one model that gets another effort than requested: "none" is
        // raised to "low", while "low" and "xhigh" pass through. Sol and luna keep "none".
        QTest::newRow("astra none") << OpenAIResponseAssistantModel::astra << "none"
                                    << "low";
        QTest::newRow("astra xhigh") << OpenAIResponseAssistantModel::astra << "xhigh"
                                     << "xhigh";
        QTest::newRow("astra low") << OpenAIResponseAssistantModel::astra << "low"
                                   << "low";
        QTest::newRow("sol none") << OpenAIResponseAssistantModel::sol << "none"
                                  << "none";
        QTest::newRow("luna none") << OpenAIResponseAssistantModel::luna << "none"
                                   << "none";
    }

    void reasoningEffort()
    {
        QFETCH(OpenAIResponseAssistantModel, model);
        QFETCH(QString, requested);
        QFETCH(QString, sent);
        // The namespace is needed: inside the class the plain name finds this test slot first and
        // hides the free function.
        QCOMPARE(quenrow::reasoningEffort(model, requested), sent);
    }
};

QTEST_GUILESS_MAIN(TestResponseAssistantIdentifiers)
#include "tst_ResponseAssistantIdentifiers.moc"
