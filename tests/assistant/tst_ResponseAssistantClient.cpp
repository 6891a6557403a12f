#include "ScriptedSseServer.h"
#include "assistant/AnthropicClient.h"
#include "assistant/OpenAIClient.h"
#include "assistant/ResponseAssistantClient.h"
#include "platform/defaults/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;

class TestResponseAssistantClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void routesByProviderAlone_data()
    {
        QTest::addColumn<ResponseAssistantProvider>("provider");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("path");

        QTest::newRow("OpenAI with an Anthropic model")
            << ResponseAssistantProvider::openAI << "claude-sonnet-5"
            << "/v1/responses";
        QTest::newRow("Anthropic with an OpenAI model")
            << ResponseAssistantProvider::anthropic << "gpt-5.6-sol"
            << "/v1/messages";
    }

    void routesByProviderAlone()
    {
        QFETCH(ResponseAssistantProvider, provider);
        QFETCH(QString, model);
        QFETCH(QString, path);

        QTemporaryDir home;
        UserDefaults defaults(home.filePath("defaults.json"));
        ScriptedSseServer server;
        defaults.setValue(AnthropicClient::baseAddressKey, server.baseUrl());
        defaults.setValue(OpenAIClient::baseAddressKey, server.baseUrl());
        ResponseAssistantClient client(defaults);

        const auto request = ResponseAssistantRequest::realCall("Rules", "", {}, "Now?", model,
                                                                false, 4000, "disabled", "low");
        auto stream = client.stream(provider, request, "sk-x");
        QTRY_COMPARE(server.requestCount(), 1);
        const auto recorded = server.requests().constFirst();
        QCOMPARE(recorded.path, path);
        QCOMPARE(QJsonDocument::fromJson(recorded.body).object().value("model").toString(), model);
    }
};

QTEST_GUILESS_MAIN(TestResponseAssistantClient)
#include "tst_ResponseAssistantClient.moc"
