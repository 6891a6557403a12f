#pragma once

#include "TestPaths.h"
#include "assistant/ResponseAssistantStream.h"

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include <memory>

// Helpers for tests that read a ResponseAssistantStream.
namespace quenrow::test {

// A stream fixture from tests/fixtures/assistant/.
inline QByteArray aiFixture(const char *name)
{
    QFile file(quenrow::test::fixturesDir() + QStringLiteral("/assistant/")
               + QLatin1StringView(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

// The events of an event stream one by one, as a server sends them: split after
// the blank line that closes each event.
inline QList<QByteArray> frames(const QByteArray &stream)
{
    QList<QByteArray> result;
    for (const QByteArray &part : stream.split('\n')) {
        if (result.isEmpty() || result.last().endsWith("\n\n"))
            result.append(QByteArray());
        result.last() += part + '\n';
    }
    result.last().chop(1);
    if (result.last().isEmpty())
        result.removeLast();
    return result;
}

inline QString describe(const AnthropicUsage &usage)
{
    QString text = QStringLiteral("usage");
    const auto add = [&text](const char *name, const std::optional<qint64> &value) {
        if (value)
            text += QStringLiteral(" %1=%2").arg(QLatin1StringView(name)).arg(*value);
    };
    add("in", usage.inputTokens);
    add("cacheWrite", usage.cacheCreationInputTokens);
    add("cacheRead", usage.cacheReadInputTokens);
    add("out", usage.outputTokens);
    add("reasoning", usage.reasoningTokens);
    if (usage.serviceTier)
        text += QStringLiteral(" tier=") + *usage.serviceTier;
    return text;
}

inline QString describe(const AnthropicStopReason &reason)
{
    static const char *const names[] = {"endTurn",      "maxTokens", "refusal", "toolUse",
                                        "stopSequence", "pauseTurn", "other"};
    QString text = QStringLiteral("stop ") + QLatin1StringView(names[int(reason.kind)]);
    if (reason.kind == AnthropicStopReason::Kind::other)
        text += QStringLiteral(" \"%1\"").arg(reason.otherText);
    return text;
}

// "text Hel", "usage in=25 out=1", "stop endTurn", "end", "error: <description>"
inline QString describe(const ResponseAssistantStream::Item &item)
{
    if (const auto *error = std::get_if<ResponseAssistantStreamError>(&item))
        return QStringLiteral("error: ") + description(*error);
    if (std::holds_alternative<ResponseAssistantStreamEnd>(item))
        return QStringLiteral("end");
    const auto &event = std::get<AnthropicStreamEvent>(item);
    switch (event.kind()) {
    case AnthropicStreamEvent::Kind::textDelta:
        return QStringLiteral("text ") + event.text();
    case AnthropicStreamEvent::Kind::usage:
        return describe(event.usageReport());
    case AnthropicStreamEvent::Kind::stop:
        return describe(event.stopReason());
    }
    return QString();
}

// The next item, or none when nothing came within the limit (a hung stream
// fails its test instead of blocking the suite).
inline std::optional<ResponseAssistantStream::Item> nextItem(ResponseAssistantStream &stream,
                                                             int limitMs = 5000)
{
    struct State
    {
        std::optional<ResponseAssistantStream::Item> item;
        QEventLoop loop;
    };
    auto state = std::make_shared<State>();
    auto task = stream.next().then([state](ResponseAssistantStream::Item item) {
        state->item = std::move(item);
        state->loop.quit();
    });
    if (!state->item) {
        QTimer::singleShot(limitMs, &state->loop, &QEventLoop::quit);
        state->loop.exec();
    }
    return state->item;
}

// Every item up to and including the end or the error.
inline QStringList readToEnd(ResponseAssistantStream &stream)
{
    QStringList items;
    for (;;) {
        const auto item = nextItem(stream);
        if (!item)
            return items << QStringLiteral("(timed out)");
        items << describe(*item);
        if (!std::holds_alternative<AnthropicStreamEvent>(*item))
            return items;
    }
}

} // namespace quenrow::test
