#pragma once

#include "assistant/ResponseAssistantProfile.h"
#include "assistant/ResponseDiagnostics.h"
#include "assistant/TriggerJournalThreadState.h"
#include "base/Result.h"
#include "transcription/AttributionHealth.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quenrow {

// One journal record: everything one generation sent and got back, for offline
// study of quality, latency and cost. A plain value; the app never reads it back.
struct TriggerJournalEntry
{
    static constexpr qint64 currentSchemaVersion = 12;

    // The visible answer in tiers; the engine puts it all in `tier2`.
    struct ParsedResponse
    {
        QString tier1;
        QString tier2;
        QString tier3;

        bool operator==(const ParsedResponse &) const = default;
    };

    using ThreadState = TriggerJournalThreadState;

    // How the latest prompt-cache warm-up went.
    struct PreWarmRecord
    {
        QDateTime firedAt;
        qint64 durationMs = 0;
        bool success = false;
        std::optional<qint64> cacheCreateTokens;
        std::optional<qint64> cacheReadTokens;
        std::optional<QString> errorMessage;
        std::optional<QString> requestedServiceTier;
        std::optional<QString> actualServiceTier;

        bool operator==(const PreWarmRecord &) const = default;
        QJsonObject toJson() const;
        static Result<PreWarmRecord, QString> fromJson(const QJsonObject &object);
    };

    qint64 schemaVersion = currentSchemaVersion;
    QDateTime firedAt;
    QString appVersion;
    QString model;
    std::optional<QUuid> meetingId;
    bool preWarmEnabled = false;
    QString profileID;
    std::optional<QString> actionID;
    QString systemPromptCached;
    QString systemPromptTail;
    QString userMessage;
    std::optional<ParsedResponse> response;
    std::optional<QString> responseContent;
    std::optional<QString> rawResponseApproximation;
    std::optional<QString> stopReason;
    std::optional<QString> errorMessage;
    ResponseDiagnostics diagnostics;
    bool refinementOfPrior = false;
    QList<ResponseAssistantProfile::LoadedContext::FileEntry> contextFiles;
    QString systemPromptHash;
    std::optional<PreWarmRecord> preWarm;
    QString generationMode;
    std::optional<qint64> cacheCreationTokens;
    std::optional<ThreadState> threadState;
    bool retryOccurred = false;
    std::optional<QStringList> validationViolations;
    bool validationRetryOccurred = false;
    std::optional<AttributionHealth> attribution;

    bool operator==(const TriggerJournalEntry &) const = default;

    // The engine's one way to make a record. The answer keys are set only for a
    // visible answer: no error, no refusal and text beyond blanks, kept untrimmed.
    static TriggerJournalEntry makeResponseAssistantEntry(
        const QUuid &sourceMeetingId, const QDateTime &firedAt, const QString &appVersion,
        const QString &model, bool preWarmEnabled, const QString &profileID,
        const QString &actionID, const QString &systemPromptCached, const QString &systemPromptTail,
        const QString &userMessage, const std::optional<QString> &responseContent,
        const std::optional<QString> &stopReason, const std::optional<QString> &errorMessage,
        const ResponseDiagnostics &diagnostics, bool refinementOfPrior,
        const QList<ResponseAssistantProfile::LoadedContext::FileEntry> &contextFiles,
        const QString &systemPromptHash, const std::optional<PreWarmRecord> &preWarm,
        const QString &generationMode, const std::optional<ThreadState> &threadState,
        bool retryOccurred, const std::optional<AttributionHealth> &attribution);

    // Absent values leave their key out; dates are UTC with whole seconds and
    // UUIDs upper-case.
    QJsonObject toJson() const;
    // Every always-present key is required; a missing or mistyped one fails with
    // a text naming it. Unknown keys are ignored.
    static Result<TriggerJournalEntry, QString> fromJson(const QJsonObject &object);
};

} // namespace quenrow
