/*
 * Builds the record of one generation and converts it to and from a JSON object. toJson writes the
 * fixed keys in one go and then adds the optional ones that are set; fromJson reads the same keys
 * back and marks each fixed key as required, so a key that is added, renamed or made optional has
 * to change in both. Reading goes through Reader, which notes its first problem and lets the
 * remaining reads go on with placeholder values, until a closing check drops the half-filled
 * record. Nested failures return straight away.
 */
#include "assistant/TriggerJournalEntry.h"

#include "assistant/EventStreamFields.h"
#include "assistant/VisibleText.h"
#include "base/Iso8601.h"
#include "base/Uuid.h"

#include <QJsonArray>

namespace quenrow {

namespace {

// Reads one key of a record; `required` keys fail when missing or null, every
// present key fails when mistyped.
class Reader
{
public:
    Reader(const QJsonObject &object, QString scope)
        : m_object(object)
        , m_scope(std::move(scope))
    { }

    // Unset means that every read so far has passed. Callers look at it after their last read, not
    // after each one.
    std::optional<QString> error;

    // Gives no value both for an absent optional key and for a failed read, so only `error` tells
    // the two apart. With "cacheReadTokens" holding the string "12" the result is empty and the
    // error is set; without the key the result is empty and nothing is noted.
    template<typename T>
    std::optional<T> read(const char *key, bool required)
    {
        const QJsonValue value = m_object.value(QLatin1StringView(key));
        // An explicit null counts as a missing key: "actionID": null reads as no action, while
        // "model": null fails as missing.
        if (value.isUndefined() || value.isNull()) {
            if (required)
                fail(key, "is missing");
            return std::nullopt;
        }
        std::optional<T> result = convert<T>(value);
        if (!result)
            fail(key, "has the wrong type");
        return result;
    }

    // Keeps the first problem and ignores later ones, so the text names the earliest bad key in
    // reading order. Scope "preWarm: " with key "success" gives: preWarm: "success" is missing.
    void fail(const char *key, const char *what)
    {
        if (!error)
            error = QStringLiteral("%1\"%2\" %3")
                        .arg(m_scope, QLatin1StringView(key), QLatin1StringView(what));
    }

private:
    // Nothing is coerced: the number 1 is no bool and the string "7" is no qint64. A string that
    // Iso8601 or Uuid cannot parse comes back empty as well, so a malformed date is reported as a
    // wrong type.
    template<typename T>
    static std::optional<T> convert(const QJsonValue &value)
    {
        if constexpr (std::is_same_v<T, QString>) {
            return value.isString() ? std::optional(value.toString()) : std::nullopt;
        } else if constexpr (std::is_same_v<T, bool>) {
            return value.isBool() ? std::optional(value.toBool()) : std::nullopt;
        } else if constexpr (std::is_same_v<T, qint64>) {
            // isDouble holds for every JSON number, so jsonInteger still has to decide whether
            // this one yields a qint64.
            return value.isDouble() ? jsonInteger(value) : std::nullopt;
        } else if constexpr (std::is_same_v<T, QDateTime>) {
            return value.isString() ? Iso8601::parse(value.toString()) : std::nullopt;
        } else if constexpr (std::is_same_v<T, QUuid>) {
            return value.isString() ? Uuid::parse(value.toString()) : std::nullopt;
        } else if constexpr (std::is_same_v<T, QJsonObject>) {
            return value.isObject() ? std::optional(value.toObject()) : std::nullopt;
        } else {
            // Asking for a type with no branch above stops the build here instead of being treated
            // as an array.
            static_assert(std::is_same_v<T, QJsonArray>);
            return value.isArray() ? std::optional(value.toArray()) : std::nullopt;
        }
    }

    // Held by reference, so the object has to outlive the reader. The nested readers below stay
    // inside the block that owns their object.
    const QJsonObject &m_object;
    QString m_scope;
};

// Only an unset value is skipped. An empty string is set and gets written, as is a count of 0 in
// the overload below, so a reader can tell empty or zero from absent.
void insertIf(QJsonObject &object, const QString &key, const std::optional<QString> &value)
{
    if (value)
        object.insert(key, *value);
}

void insertIf(QJsonObject &object, const QString &key, const std::optional<qint64> &value)
{
    if (value)
        object.insert(key, *value);
}

} // namespace

// The three keys in the initializer are the ones fromJson requires; the five after it may be
// absent on both sides.
QJsonObject TriggerJournalEntry::PreWarmRecord::toJson() const
{
    QJsonObject object {
        {QStringLiteral("firedAt"), Iso8601::format(firedAt)},
        {QStringLiteral("durationMs"), durationMs},
        {QStringLiteral("success"), success},
    };
    insertIf(object, QStringLiteral("cacheCreateTokens"), cacheCreateTokens);
    insertIf(object, QStringLiteral("cacheReadTokens"), cacheReadTokens);
    insertIf(object, QStringLiteral("errorMessage"), errorMessage);
    insertIf(object, QStringLiteral("requestedServiceTier"), requestedServiceTier);
    insertIf(object, QStringLiteral("actualServiceTier"), actualServiceTier);
    return object;
}

Result<TriggerJournalEntry::PreWarmRecord, QString>
TriggerJournalEntry::PreWarmRecord::fromJson(const QJsonObject &object)
{
    // The scope sets these keys apart in an error text: "firedAt" and "errorMessage" exist in the
    // outer record too.
    Reader reader(object, QStringLiteral("preWarm: "));
    PreWarmRecord record;
    // The value_or defaults only let the reading go on. Where one replaces a required value,
    // `error` is already set and the record is not returned.
    record.firedAt = reader.read<QDateTime>("firedAt", true).value_or(QDateTime());
    record.durationMs = reader.read<qint64>("durationMs", true).value_or(0);
    record.success = reader.read<bool>("success", true).value_or(false);
    record.cacheCreateTokens = reader.read<qint64>("cacheCreateTokens", false);
    record.cacheReadTokens = reader.read<qint64>("cacheReadTokens", false);
    record.errorMessage = reader.read<QString>("errorMessage", false);
    record.requestedServiceTier = reader.read<QString>("requestedServiceTier", false);
    record.actualServiceTier = reader.read<QString>("actualServiceTier", false);
    if (reader.error)
        return Failure {*reader.error};
    return record;
}

// Leaves schemaVersion, validationViolations and validationRetryOccurred at their defaults, so
// such a record carries the current version, no violations and false. Several neighbouring
// parameters share the type QString, so a swapped pair still compiles; check the order at the call
// when changing the list.
TriggerJournalEntry TriggerJournalEntry::makeResponseAssistantEntry(
    const QUuid &sourceMeetingId, const QDateTime &firedAt, const QString &appVersion,
    const QString &model, bool preWarmEnabled, const QString &profileID, const QString &actionID,
    const QString &systemPromptCached, const QString &systemPromptTail, const QString &userMessage,
    const std::optional<QString> &responseContent, const std::optional<QString> &stopReason,
    const std::optional<QString> &errorMessage, const ResponseDiagnostics &diagnostics,
    bool refinementOfPrior,
    const QList<ResponseAssistantProfile::LoadedContext::FileEntry> &contextFiles,
    const QString &systemPromptHash, const std::optional<PreWarmRecord> &preWarm,
    const QString &generationMode, const std::optional<ThreadState> &threadState,
    bool retryOccurred, const std::optional<AttributionHealth> &attribution)
{
    TriggerJournalEntry entry;
    entry.firedAt = firedAt;
    entry.appVersion = appVersion;
    entry.model = model;
    // The optional is set whatever the id is, so even a null QUuid makes toJson write the key. An
    // empty actionID below is kept in the same way.
    entry.meetingId = sourceMeetingId;
    entry.preWarmEnabled = preWarmEnabled;
    entry.profileID = profileID;
    entry.actionID = actionID;
    entry.systemPromptCached = systemPromptCached;
    entry.systemPromptTail = systemPromptTail;
    entry.userMessage = userMessage;
    // An absent stop reason differs from "refusal" and so does not hide the answer. The test that
    // responseContent is set has to come before it is dereferenced. Partial text that arrived with
    // an error is left out: "Hello" with an errorMessage stores the message and the stop reason,
    // but none of the three answer fields.
    const bool visible = !errorMessage && stopReason != QStringLiteral("refusal") && responseContent
        && hasVisibleContent(*responseContent);
    if (visible) {
        // The outer tiers are empty strings, not absent, because fromJson requires all three keys
        // once "response" is there.
        entry.response = ParsedResponse {QString(), *responseContent, QString()};
        entry.responseContent = responseContent;
        entry.rawResponseApproximation = responseContent;
    }
    entry.stopReason = stopReason;
    entry.errorMessage = errorMessage;
    entry.diagnostics = diagnostics;
    entry.refinementOfPrior = refinementOfPrior;
    entry.contextFiles = contextFiles;
    entry.systemPromptHash = systemPromptHash;
    entry.preWarm = preWarm;
    entry.generationMode = generationMode;
    // Repeats the diagnostics figure in the record's own field. It is copied once here, so a later
    // change to entry.diagnostics does not reach it.
    entry.cacheCreationTokens = diagnostics.cacheCreateTokens;
    entry.threadState = threadState;
    entry.retryOccurred = retryOccurred;
    entry.attribution = attribution;
    return entry;
}

QJsonObject TriggerJournalEntry::toJson() const
{
    // Without context files this stays an empty array and is still written, since fromJson fails
    // on a missing "contextFiles".
    QJsonArray files;
    for (const auto &file : contextFiles)
        files.append(file.toJson());
    QJsonObject object {
        {QStringLiteral("schemaVersion"), schemaVersion},
        {QStringLiteral("firedAt"), Iso8601::format(firedAt)},
        {QStringLiteral("appVersion"), appVersion},
        {QStringLiteral("model"), model},
        {QStringLiteral("preWarmEnabled"), preWarmEnabled},
        {QStringLiteral("profileID"), profileID},
        {QStringLiteral("systemPromptCached"), systemPromptCached},
        {QStringLiteral("systemPromptTail"), systemPromptTail},
        {QStringLiteral("userMessage"), userMessage},
        {QStringLiteral("diagnostics"), diagnostics.toJson()},
        {QStringLiteral("refinementOfPrior"), refinementOfPrior},
        {QStringLiteral("contextFiles"), files},
        {QStringLiteral("systemPromptHash"), systemPromptHash},
        {QStringLiteral("generationMode"), generationMode},
        {QStringLiteral("retryOccurred"), retryOccurred},
        {QStringLiteral("validationRetryOccurred"), validationRetryOccurred},
    };
    if (meetingId)
        object.insert(QStringLiteral("meetingId"), Uuid::toString(*meetingId));
    insertIf(object, QStringLiteral("actionID"), actionID);
    if (response) {
        object.insert(QStringLiteral("response"),
                      QJsonObject {{QStringLiteral("tier1"), response->tier1},
                                   {QStringLiteral("tier2"), response->tier2},
                                   {QStringLiteral("tier3"), response->tier3}});
    }
    insertIf(object, QStringLiteral("responseContent"), responseContent);
    insertIf(object, QStringLiteral("rawResponseApproximation"), rawResponseApproximation);
    insertIf(object, QStringLiteral("stopReason"), stopReason);
    insertIf(object, QStringLiteral("errorMessage"), errorMessage);
    if (preWarm)
        object.insert(QStringLiteral("preWarm"), preWarm->toJson());
    insertIf(object, QStringLiteral("cacheCreationTokens"), cacheCreationTokens);
    if (threadState)
        object.insert(QStringLiteral("threadState"), threadState->toJson());
    // A set but empty list is written as [] and reads back as set, which keeps it distinct from no
    // list at all.
    if (validationViolations)
        object.insert(QStringLiteral("validationViolations"),
                      QJsonArray::fromStringList(*validationViolations));
    if (attribution)
        object.insert(QStringLiteral("attribution"), attribution->toJson());
    return object;
}

// Problems inside nested values return as soon as they are met, while those of the top-level keys
// wait for the end. If "model" is missing and a tier in "response" is mistyped, the caller gets
// the text about the tier.
Result<TriggerJournalEntry, QString> TriggerJournalEntry::fromJson(const QJsonObject &object)
{
    Reader reader(object, QString());
    TriggerJournalEntry entry;
    // The number is stored as read and not compared with currentSchemaVersion, so a record is
    // accepted or refused by its keys and their types alone.
    entry.schemaVersion = reader.read<qint64>("schemaVersion", true).value_or(0);
    entry.firedAt = reader.read<QDateTime>("firedAt", true).value_or(QDateTime());
    entry.appVersion = reader.read<QString>("appVersion", true).value_or(QString());
    entry.model = reader.read<QString>("model", true).value_or(QString());
    entry.meetingId = reader.read<QUuid>("meetingId", false);
    entry.preWarmEnabled = reader.read<bool>("preWarmEnabled", true).value_or(false);
    entry.profileID = reader.read<QString>("profileID", true).value_or(QString());
    entry.actionID = reader.read<QString>("actionID", false);
    entry.systemPromptCached = reader.read<QString>("systemPromptCached", true).value_or(QString());
    entry.systemPromptTail = reader.read<QString>("systemPromptTail", true).value_or(QString());
    entry.userMessage = reader.read<QString>("userMessage", true).value_or(QString());
    // A "response" that is not an object gives no value here, so the block is skipped; the error
    // noted by `reader` still fails the record at the end.
    if (const auto response = reader.read<QJsonObject>("response", false)) {
        Reader tiers(*response, QStringLiteral("response: "));
        entry.response = ParsedResponse {tiers.read<QString>("tier1", true).value_or(QString()),
                                         tiers.read<QString>("tier2", true).value_or(QString()),
                                         tiers.read<QString>("tier3", true).value_or(QString())};
        if (tiers.error)
            return Failure {*tiers.error};
    }
    entry.responseContent = reader.read<QString>("responseContent", false);
    entry.rawResponseApproximation = reader.read<QString>("rawResponseApproximation", false);
    entry.stopReason = reader.read<QString>("stopReason", false);
    entry.errorMessage = reader.read<QString>("errorMessage", false);
    // If the key is missing, the default diagnostics stay in the entry only until the closing
    // check fails it.
    if (const auto diagnostics = reader.read<QJsonObject>("diagnostics", true)) {
        auto read = ResponseDiagnostics::fromJson(*diagnostics);
        if (!read)
            return Failure {read.error()};
        entry.diagnostics = *read;
    }
    entry.refinementOfPrior = reader.read<bool>("refinementOfPrior", true).value_or(false);
    if (const auto files = reader.read<QJsonArray>("contextFiles", true)) {
        for (const QJsonValue &file : *files) {
            auto read =
                ResponseAssistantProfile::LoadedContext::FileEntry::fromJson(file.toObject());
            // toObject turns a non-object into an empty object, so the type is tested as well as
            // the result. One bad entry fails the whole record rather than being skipped.
            if (!file.isObject() || !read)
                return Failure {QStringLiteral("\"contextFiles\" holds an unreadable entry")};
            entry.contextFiles.append(*read);
        }
    }
    entry.systemPromptHash = reader.read<QString>("systemPromptHash", true).value_or(QString());
    if (const auto preWarm = reader.read<QJsonObject>("preWarm", false)) {
        auto read = PreWarmRecord::fromJson(*preWarm);
        if (!read)
            return Failure {read.error()};
        entry.preWarm = *read;
    }
    entry.generationMode = reader.read<QString>("generationMode", true).value_or(QString());
    entry.cacheCreationTokens = reader.read<qint64>("cacheCreationTokens", false);
    if (const auto thread = reader.read<QJsonObject>("threadState", false)) {
        // Read field by field here because ThreadState offers only toJson. Its key names and the
        // optional "resetReason" have to match that method.
        Reader fields(*thread, QStringLiteral("threadState: "));
        ThreadState state;
        state.turnIndex = fields.read<qint64>("turnIndex", true).value_or(0);
        state.messageCount = fields.read<qint64>("messageCount", true).value_or(0);
        state.resetReason = fields.read<QString>("resetReason", false);
        if (fields.error)
            return Failure {*fields.error};
        entry.threadState = state;
    }
    entry.retryOccurred = reader.read<bool>("retryOccurred", true).value_or(false);
    if (const auto violations = reader.read<QJsonArray>("validationViolations", false)) {
        QStringList texts;
        for (const QJsonValue &text : *violations) {
            // One non-string fails the record: ["a", 3] is refused at the 3, and the "a" already
            // collected is dropped.
            if (!text.isString())
                return Failure {QStringLiteral("\"validationViolations\" holds a non-string")};
            texts.append(text.toString());
        }
        entry.validationViolations = texts;
    }
    entry.validationRetryOccurred =
        reader.read<bool>("validationRetryOccurred", true).value_or(false);
    if (const auto attribution = reader.read<QJsonObject>("attribution", false)) {
        auto read = AttributionHealth::fromJson(*attribution);
        if (!read)
            return Failure {read.error()};
        entry.attribution = *read;
    }
    // Has to follow the last read through `reader`; a problem noted after this point would go
    // unreported and a placeholder would pass as data.
    if (reader.error)
        return Failure {*reader.error};
    return entry;
}

} // namespace quenrow
