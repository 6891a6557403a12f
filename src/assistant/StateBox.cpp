/*
 * Holds what the answer panel knows and works out what it should show. The setters go through
 * assign(), which compares, stores, emits the field's own signal and then either emits changed()
 * or, inside a Batch, leaves that to the end of the batch. The displayed values are computed on
 * each call from the history page and the latest generation, so there is no derived copy to keep
 * in step.
 */
#include "assistant/StateBox.h"

#include "base/Uuid.h"

#include <utility>

namespace quenrow {

namespace {

// A page's own value when it has one, else the latest generation's.
template<typename T, typename Member>
std::optional<T> pageOrLatest(const std::optional<ResponseAssistantGenerationSnapshot> &page,
                              Member member, const std::optional<T> &latest)
{
    // The choice is made per field: a page that has a TTFB but no effort tier shows its own TTFB
    // beside the latest generation's tier.
    if (page && (*page).*member)
        return (*page).*member;
    return latest;
}

} // namespace

template<typename T, typename Signal>
void StateBox::assign(T &field, const T &value, Signal signal)
{
    if (field == value)
        return;
    // The value is stored before the signals go out, so a slot that reads the box sees the new
    // one. The field's own signal is sent at once even inside a batch; only changed() is held
    // back. Setting a flag to true and back to false within one batch still counts as a change.
    field = value;
    Q_EMIT(this->*signal)();
    if (m_batches > 0)
        m_changedInBatch = true;
    else
        Q_EMIT changed();
}

StateBox::Batch::Batch(StateBox *box)
    : m_box(box)
{
    if (m_box)
        ++m_box->m_batches;
}

StateBox::Batch::~Batch()
{
    // The order of these tests matters. The count drops first, and only the batch that brings it
    // to 0 goes on to read and clear the flag. With two nested batches the inner one takes the
    // count from 2 to 1 and returns, and the outer one emits. Clearing the flag before emitting
    // lets a slot open a batch of its own from a clean start. The QPointer is null if the box was
    // destroyed meanwhile, and then nothing is done.
    if (!m_box || --m_box->m_batches > 0 || !std::exchange(m_box->m_changedInBatch, false))
        return;
    Q_EMIT m_box->changed();
}

ResponseAssistantActionReference StateBox::defaultAction()
{
    return {QStringLiteral("answer"), QStringLiteral("Answer"), 1};
}

StateBox::StateBox(QObject *parent)
    : QObject(parent)
    , m_latestGenerationID(Uuid::create())
    , m_latestAction(defaultAction())
{ }

void StateBox::setState(const State &state)
{
    assign(m_state, state, &StateBox::stateChanged);
}

void StateBox::setHistoricalSnapshot(
    const std::optional<ResponseAssistantGenerationSnapshot> &snapshot)
{
    assign(m_historicalSnapshot, snapshot, &StateBox::historicalSnapshotChanged);
}

void StateBox::setLatestGenerationID(const QUuid &id)
{
    assign(m_latestGenerationID, id, &StateBox::latestGenerationIDChanged);
}

void StateBox::setLatestAction(const ResponseAssistantActionReference &action)
{
    assign(m_latestAction, action, &StateBox::latestActionChanged);
}

void StateBox::setLastTTFBMillis(std::optional<qint64> millis)
{
    assign(m_lastTTFBMillis, millis, &StateBox::lastTTFBMillisChanged);
}

void StateBox::setLastDiagnostics(const std::optional<ResponseDiagnostics> &diagnostics)
{
    assign(m_lastDiagnostics, diagnostics, &StateBox::lastDiagnosticsChanged);
}

void StateBox::setShowDiagnostics(bool show)
{
    assign(m_showDiagnostics, show, &StateBox::showDiagnosticsChanged);
}

void StateBox::setLastEffortTier(std::optional<ResponseEffort> tier)
{
    assign(m_lastEffortTier, tier, &StateBox::lastEffortTierChanged);
}

void StateBox::setLastContextFileCount(std::optional<qint64> count)
{
    assign(m_lastContextFileCount, count, &StateBox::lastContextFileCountChanged);
}

void StateBox::setDoubleClickContent(const std::optional<QString> &content)
{
    assign(m_doubleClickContent, content, &StateBox::doubleClickContentChanged);
}

StateBox::State StateBox::displayedState() const
{
    // The page wins even while a new generation is streaming; m_state keeps its own value and
    // shows again once the page is cleared.
    if (m_historicalSnapshot)
        return State::done(m_historicalSnapshot->responseContent);
    return m_state;
}

std::optional<QString> StateBox::displayedDoubleClickContent() const
{
    // No fallback through pageOrLatest() here, since that would put the latest generation's
    // secondary answer beside an older page's text.
    if (m_historicalSnapshot)
        return m_historicalSnapshot->doubleClickContent;
    return m_doubleClickContent;
}

std::optional<qint64> StateBox::displayedTTFBMillis() const
{
    return pageOrLatest(m_historicalSnapshot, &ResponseAssistantGenerationSnapshot::ttfbMillis,
                        m_lastTTFBMillis);
}

std::optional<ResponseDiagnostics> StateBox::displayedDiagnostics() const
{
    return pageOrLatest(m_historicalSnapshot, &ResponseAssistantGenerationSnapshot::diagnostics,
                        m_lastDiagnostics);
}

std::optional<ResponseEffort> StateBox::displayedEffortTier() const
{
    return pageOrLatest(m_historicalSnapshot, &ResponseAssistantGenerationSnapshot::effortTier,
                        m_lastEffortTier);
}

std::optional<qint64> StateBox::displayedContextFileCount() const
{
    return pageOrLatest(m_historicalSnapshot,
                        &ResponseAssistantGenerationSnapshot::contextFileCount,
                        m_lastContextFileCount);
}

QString StateBox::generationBadge() const
{
    // The page is tested before the idle state, so an old page opened while nothing is being
    // generated still carries its own label.
    if (m_historicalSnapshot)
        return m_historicalSnapshot->headerLabel(false);
    if (m_state.kind == State::Kind::idle)
        return QStringLiteral("Steer this meeting");
    return m_latestAction.displayLabel() + QStringLiteral(" \u00b7 Latest");
}

QUuid StateBox::displayedScrollPositionKey() const
{
    return m_historicalSnapshot ? m_historicalSnapshot->id : m_latestGenerationID;
}

} // namespace quenrow
