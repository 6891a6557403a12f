#pragma once

#include "assistant/ResponseAssistantActionReference.h"
#include "assistant/ResponseAssistantGenerationSnapshot.h"
#include "assistant/ResponseAssistantScrollController.h"
#include "assistant/ResponseAssistantWindowState.h"
#include "assistant/ResponseDiagnostics.h"
#include "preferences/ResponseEffort.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <optional>

namespace quenrow {

// The state of one showing of the answer panel: the latest generation, and the
// history page on screen, from which the `displayed…` values decide what the
// view shows. The fading panel keeps its box until the fade ends, so it is
// shared. Every setter signals only a real change.
//
// Main thread only.
class StateBox : public QObject
{
    Q_OBJECT
    Q_PROPERTY(
        quenrow::ResponseAssistantWindowState state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(std::optional<quenrow::ResponseAssistantGenerationSnapshot> historicalSnapshot READ
                   historicalSnapshot WRITE setHistoricalSnapshot NOTIFY historicalSnapshotChanged)
    Q_PROPERTY(QUuid latestGenerationID READ latestGenerationID WRITE setLatestGenerationID NOTIFY
                   latestGenerationIDChanged)
    Q_PROPERTY(quenrow::ResponseAssistantActionReference latestAction READ latestAction WRITE
                   setLatestAction NOTIFY latestActionChanged)
    Q_PROPERTY(std::optional<qint64> lastTTFBMillis READ lastTTFBMillis WRITE setLastTTFBMillis
                   NOTIFY lastTTFBMillisChanged)
    Q_PROPERTY(std::optional<quenrow::ResponseDiagnostics> lastDiagnostics READ lastDiagnostics
                   WRITE setLastDiagnostics NOTIFY lastDiagnosticsChanged)
    Q_PROPERTY(bool showDiagnostics READ showDiagnostics WRITE setShowDiagnostics NOTIFY
                   showDiagnosticsChanged)
    Q_PROPERTY(std::optional<quenrow::ResponseEffort> lastEffortTier READ lastEffortTier WRITE
                   setLastEffortTier NOTIFY lastEffortTierChanged)
    Q_PROPERTY(std::optional<qint64> lastContextFileCount READ lastContextFileCount WRITE
                   setLastContextFileCount NOTIFY lastContextFileCountChanged)
    Q_PROPERTY(std::optional<QString> doubleClickContent READ doubleClickContent WRITE
                   setDoubleClickContent NOTIFY doubleClickContentChanged)

public:
    using State = ResponseAssistantWindowState;

    // Changes made while a batch lives signal changed() once, when the last
    // batch ends, so that the view lays out once for them. Batches nest.
    class Batch
    {
    public:
        explicit Batch(StateBox *box);
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        QPointer<StateBox> m_box;
    };

    // The action a panel shows before any generation: slot 1, "Answer".
    static ResponseAssistantActionReference defaultAction();

    explicit StateBox(QObject *parent = nullptr);

    State state() const { return m_state; }
    void setState(const State &state);
    std::optional<ResponseAssistantGenerationSnapshot> historicalSnapshot() const
    {
        return m_historicalSnapshot;
    }
    void setHistoricalSnapshot(const std::optional<ResponseAssistantGenerationSnapshot> &snapshot);
    QUuid latestGenerationID() const { return m_latestGenerationID; }
    void setLatestGenerationID(const QUuid &id);
    ResponseAssistantActionReference latestAction() const { return m_latestAction; }
    void setLatestAction(const ResponseAssistantActionReference &action);
    std::optional<qint64> lastTTFBMillis() const { return m_lastTTFBMillis; }
    void setLastTTFBMillis(std::optional<qint64> millis);
    std::optional<ResponseDiagnostics> lastDiagnostics() const { return m_lastDiagnostics; }
    void setLastDiagnostics(const std::optional<ResponseDiagnostics> &diagnostics);
    bool showDiagnostics() const { return m_showDiagnostics; }
    void setShowDiagnostics(bool show);
    std::optional<ResponseEffort> lastEffortTier() const { return m_lastEffortTier; }
    void setLastEffortTier(std::optional<ResponseEffort> tier);
    std::optional<qint64> lastContextFileCount() const { return m_lastContextFileCount; }
    void setLastContextFileCount(std::optional<qint64> count);
    std::optional<QString> doubleClickContent() const { return m_doubleClickContent; }
    void setDoubleClickContent(const std::optional<QString> &content);

    ResponseAssistantScrollController &scrollController() { return m_scrollController; }

    // What the view shows: a history page as a finished answer, else the latest.
    State displayedState() const;
    // A history page shows its own secondary answer or none.
    std::optional<QString> displayedDoubleClickContent() const;
    // The chip values of a history page fall back to the latest generation's.
    std::optional<qint64> displayedTTFBMillis() const;
    std::optional<ResponseDiagnostics> displayedDiagnostics() const;
    std::optional<ResponseEffort> displayedEffortTier() const;
    std::optional<qint64> displayedContextFileCount() const;
    // "M2 Coach · 1:15", "Steer this meeting" or "M1 Answer · Latest".
    QString generationBadge() const;
    // The generation on screen, whose scroll offset is remembered.
    QUuid displayedScrollPositionKey() const;

Q_SIGNALS:
    // After every change outside a batch, and once after a batch that changed anything.
    void changed();
    void stateChanged();
    void historicalSnapshotChanged();
    void latestGenerationIDChanged();
    void latestActionChanged();
    void lastTTFBMillisChanged();
    void lastDiagnosticsChanged();
    void showDiagnosticsChanged();
    void lastEffortTierChanged();
    void lastContextFileCountChanged();
    void doubleClickContentChanged();

private:
    State m_state;
    std::optional<ResponseAssistantGenerationSnapshot> m_historicalSnapshot;
    QUuid m_latestGenerationID;
    ResponseAssistantActionReference m_latestAction;
    std::optional<qint64> m_lastTTFBMillis;
    std::optional<ResponseDiagnostics> m_lastDiagnostics;
    bool m_showDiagnostics = false;
    std::optional<ResponseEffort> m_lastEffortTier;
    std::optional<qint64> m_lastContextFileCount;
    std::optional<QString> m_doubleClickContent;
    ResponseAssistantScrollController m_scrollController;
    int m_batches = 0;
    bool m_changedInBatch = false;

    template<typename T, typename Signal>
    void assign(T &field, const T &value, Signal signal);
};

} // namespace quenrow
