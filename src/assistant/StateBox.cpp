#include "assistant/StateBox.h"

#include "base/Uuid.h"

namespace quenrow {

namespace {

template<typename T, typename Signal>
void assign(StateBox *box, T &field, const T &value, Signal changed)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT(box->*changed)();
}

// A page's own value when it has one, else the latest generation's.
template<typename T, typename Member>
std::optional<T> pageOrLatest(const std::optional<ResponseAssistantGenerationSnapshot> &page,
                              Member member, const std::optional<T> &latest)
{
    if (page && (*page).*member)
        return (*page).*member;
    return latest;
}

} // namespace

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
    assign(this, m_state, state, &StateBox::stateChanged);
}

void StateBox::setHistoricalSnapshot(
    const std::optional<ResponseAssistantGenerationSnapshot> &snapshot)
{
    assign(this, m_historicalSnapshot, snapshot, &StateBox::historicalSnapshotChanged);
}

void StateBox::setLatestGenerationID(const QUuid &id)
{
    assign(this, m_latestGenerationID, id, &StateBox::latestGenerationIDChanged);
}

void StateBox::setLatestAction(const ResponseAssistantActionReference &action)
{
    assign(this, m_latestAction, action, &StateBox::latestActionChanged);
}

void StateBox::setLastTTFBMillis(std::optional<qint64> millis)
{
    assign(this, m_lastTTFBMillis, millis, &StateBox::lastTTFBMillisChanged);
}

void StateBox::setLastDiagnostics(const std::optional<ResponseDiagnostics> &diagnostics)
{
    assign(this, m_lastDiagnostics, diagnostics, &StateBox::lastDiagnosticsChanged);
}

void StateBox::setShowDiagnostics(bool show)
{
    assign(this, m_showDiagnostics, show, &StateBox::showDiagnosticsChanged);
}

void StateBox::setLastEffortTier(std::optional<ResponseEffort> tier)
{
    assign(this, m_lastEffortTier, tier, &StateBox::lastEffortTierChanged);
}

void StateBox::setLastContextFileCount(std::optional<qint64> count)
{
    assign(this, m_lastContextFileCount, count, &StateBox::lastContextFileCountChanged);
}

void StateBox::setDoubleClickContent(const std::optional<QString> &content)
{
    assign(this, m_doubleClickContent, content, &StateBox::doubleClickContentChanged);
}

StateBox::State StateBox::displayedState() const
{
    if (m_historicalSnapshot)
        return State::done(m_historicalSnapshot->responseContent);
    return m_state;
}

std::optional<QString> StateBox::displayedDoubleClickContent() const
{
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
