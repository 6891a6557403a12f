/*
 * Runs one follow-up stream per generation and delivers its text while that generation is still
 * the current one. prepare() names the generation, start() launches the coroutine once for it, and
 * cancel() or a newer prepare() takes the ownership away. The coroutine holds the runner weakly
 * and asks for ownership again after a wait, so a late result is dropped. The text is collected in
 * full, checked, and cut to three bullets before the completion sees it.
 */
#include "assistant/ResponseAssistantDoubleClickRunner.h"

#include "assistant/VisibleText.h"

#include <QChar>
#include <QStringTokenizer>

namespace quenrow {

namespace {

// Unicode space separators and tab: the blanks a bullet may be indented with.
bool isLineBlank(char32_t c)
{
    return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
}

} // namespace

ResponseAssistantDoubleClickRunner::ResponseAssistantDoubleClickRunner()
    : m_self(std::make_shared<ResponseAssistantDoubleClickRunner *>(this))
{ }

ResponseAssistantDoubleClickRunner::~ResponseAssistantDoubleClickRunner()
{
    cancel();
}

void ResponseAssistantDoubleClickRunner::prepare(const QUuid &generationID)
{
    // The older task is stopped first, while m_task still refers to it; start() would otherwise
    // replace its source without cancelling it.
    cancel();
    m_generationID = generationID;
    m_generationStarted = false;
}

void ResponseAssistantDoubleClickRunner::cancel()
{
    // Ownership goes before the task is cancelled, so a coroutine resumed from inside cancel()
    // already finds that it owns nothing.
    m_generationID.reset();
    m_generationStarted = false;
    if (auto task = std::exchange(m_task, std::nullopt))
        task->cancel();
}

void ResponseAssistantDoubleClickRunner::finishIfOwned(const QUuid &generationID)
{
    // A task that ends late must not clear the source of the generation that replaced it.
    if (ownsStartedGeneration(generationID))
        m_task.reset();
}

void ResponseAssistantDoubleClickRunner::start(const QUuid &generationID,
                                               const ResponseAssistantRequest &request,
                                               ResponseAssistantAttemptRunner::StreamFactory stream,
                                               std::function<void(const QString &)> onCompletion)
{
    // Without a prepare() the stored ID is empty and differs from any argument, so the call does
    // nothing.
    if (m_generationID != generationID || m_generationStarted)
        return;
    // Both members are set before run() is called: the coroutine runs at once up to its first
    // wait, tests ownership there, and may even finish and clear m_task before the call returns.
    m_generationStarted = true;
    m_task.emplace();
    run(m_self, generationID, request, std::move(stream), std::move(onCompletion), m_task->token());
}

QCoro::Task<> ResponseAssistantDoubleClickRunner::run(
    std::weak_ptr<ResponseAssistantDoubleClickRunner *> runner, QUuid generationID,
    ResponseAssistantRequest request, ResponseAssistantAttemptRunner::StreamFactory stream,
    std::function<void(const QString &)> onCompletion, CancellationToken cancellation)
{
    // Ownership is tested after every wait: a new trigger or a cancel may have
    // come in while the task was suspended.
    const auto owner = [&runner, &generationID]() -> ResponseAssistantDoubleClickRunner * {
        const auto strong = runner.lock();
        return strong && (*strong)->ownsStartedGeneration(generationID) ? *strong : nullptr;
    };
    if (!owner())
        co_return;

    QString text;
    std::optional<AnthropicStopReason> stopReason;
    std::unique_ptr<ResponseAssistantStream> source = stream(request);
    for (;;) {
        // Cancelling drops the stream at once, which closes the request; the
        // pending next() then ends, and that is the cancellation, not a failure.
        bool abandoned = false;
        CancellationRegistration whileWaiting = cancellation.onCancelled([&source, &abandoned] {
            abandoned = true;
            source.reset();
        });
        std::optional<ResponseAssistantStream::Item> item;
        // If the callback has already fired, the stream is gone and there is nothing to wait on.
        if (!abandoned)
            item = co_await source->next();
        // The callback refers to locals of this loop pass, so it is withdrawn as soon as the wait
        // is over.
        whileWaiting.reset();
        if (abandoned)
            co_return;

        if (const auto *event = std::get_if<AnthropicStreamEvent>(&*item)) {
            if (!owner())
                co_return;
            switch (event->kind()) {
            case AnthropicStreamEvent::Kind::textDelta:
                text += event->text();
                break;
            case AnthropicStreamEvent::Kind::stop:
                stopReason = event->stopReason();
                break;
            case AnthropicStreamEvent::Kind::usage:
                break;
            }
            continue;
        }
        // What is left is the end of the stream or an error, so the request can be released before
        // the result is judged.
        source.reset();
        ResponseAssistantDoubleClickRunner *const self = owner();
        if (!self)
            co_return;
        if (std::holds_alternative<ResponseAssistantStreamError>(*item)) {
            self->finishIfOwned(generationID);
            co_return;
        }
        // The marker rejects the reply wherever it stands, even next to bullets. A reply without a
        // stop reason is rejected too, since it may be incomplete.
        const QString trimmed = trimmedVisible(text);
        const bool usable = stopReason && stopReason->kind == AnthropicStopReason::Kind::endTurn
            && !trimmed.isEmpty() && !trimmed.contains(QStringLiteral("[NO_ADDITION]"));
        // The task is marked finished before the completion runs, so isRunning() is already false
        // inside it.
        self->finishIfOwned(generationID);
        if (usable)
            onCompletion(cappedAtThreeBullets(trimmed));
        co_return;
    }
}

bool ResponseAssistantDoubleClickRunner::isBullet(QStringView line)
{
    // Working in code points lets a digit outside the basic plane count as one character. For "
    // 12) text" the blanks are skipped, two digits are counted, and ")" and a space follow, so it
    // is a bullet; "12.5 text" fails because "5" follows the dot.
    const QList<uint> codePoints = line.toUcs4();
    qsizetype begin = 0;
    qsizetype end = codePoints.size();
    while (begin < end && isLineBlank(codePoints[begin]))
        ++begin;
    while (end > begin && isLineBlank(codePoints[end - 1]))
        --end;
    // Reading past the end gives NUL, so a lone "-" is no bullet, nor is "- ", whose trailing
    // blank has been trimmed.
    const auto at = [&](qsizetype i) -> char32_t {
        return begin + i < end ? char32_t(codePoints[begin + i]) : U'\0';
    };
    const char32_t first = at(0);
    if ((first == U'-' || first == U'*' || first == U'+' || first == U'\u2022') && at(1) == U' ')
        return true;
    qsizetype digits = 0;
    while (begin + digits < end && QChar::isNumber(at(digits)))
        ++digits;
    return digits > 0 && (at(digits) == U'.' || at(digits) == U')') && at(digits + 1) == U' ';
}

QString ResponseAssistantDoubleClickRunner::cappedAtThreeBullets(const QString &text)
{
    QStringList kept;
    int bullets = 0;
    for (const QStringView line : QStringTokenizer(text, u'\n')) {
        // The counter moves on bullet lines alone, so an introduction and continuation lines are
        // kept. Indented sub-bullets count as well: one bullet with two sub-bullets already uses
        // up all three.
        if (isBullet(line) && ++bullets > 3)
            break;
        kept.append(line.toString());
    }
    return trimmedVisible(kept.join(u'\n'));
}

} // namespace quenrow
