/*
 * Holds the two built-in profiles and looks things up in them: a profile by id, an action by id or
 * by slot. An unknown profile id falls back to the first entry, while an unknown action gives
 * none. Slots follow from the position in the actions list, so reordering that list changes which
 * action a slot fires.
 */
#include "assistant/ResponseAssistantProfile.h"

#include "preferences/BuiltInInterviewPrompt.h"

namespace quenrow {

namespace {

const QString interviewID = QStringLiteral("interview");
const QString interviewV2ID = QStringLiteral("interview-v2");

} // namespace

const QList<ResponseAssistantProfile> &ResponseAssistantProfile::builtIn()
{
    static const QList<ResponseAssistantProfile> profiles {
        ResponseAssistantProfile {interviewID, QStringLiteral("Interview Assistant v1"),
                                  BuiltInInterviewPrompt::interviewSharedInstructions(),
                                  BuiltInInterviewPrompt::actions()},
        ResponseAssistantProfile {interviewV2ID, QStringLiteral("Interview Assistant v2"),
                                  QString(), BuiltInInterviewPrompt::minimalActions()},
    };
    return profiles;
}

ResponseAssistantProfile ResponseAssistantProfile::profile(const QString &id)
{
    for (const ResponseAssistantProfile &candidate : builtIn()) {
        if (candidate.id == id)
            return candidate;
    }
    return builtIn().constFirst();
}

std::optional<ResponseAssistantAction> ResponseAssistantProfile::action(const QString &id) const
{
    for (const ResponseAssistantAction &candidate : actions) {
        if (candidate.id == id)
            return candidate;
    }
    return std::nullopt;
}

std::optional<ResponseAssistantAction> ResponseAssistantProfile::action(qint64 slot) const
{
    // The check keeps at() within its valid range: with three actions, slots 1 to 3 become indexes
    // 0 to 2, and 0 or 4 gives none.
    if (slot < 1 || slot > actions.size())
        return std::nullopt;
    return actions.at(slot - 1);
}

QList<ResponseAssistantActionReference> ResponseAssistantProfile::actionReferences() const
{
    QList<ResponseAssistantActionReference> references;
    references.reserve(actions.size());
    for (qsizetype i = 0; i < actions.size(); ++i)
        references.append({actions.at(i).id, actions.at(i).name, qint64(i + 1)});
    return references;
}

std::optional<ResponseAssistantActionReference>
ResponseAssistantProfile::actionReference(const QString &id) const
{
    // Searching the finished references keeps the slot numbering in one place. The temporary list
    // lives until the loop ends.
    for (const ResponseAssistantActionReference &reference : actionReferences()) {
        if (reference.id == id)
            return reference;
    }
    return std::nullopt;
}

bool ResponseAssistantProfile::usesMinimalPrompt() const
{
    return id == interviewV2ID;
}

QString ResponseAssistantProfile::contextDirectoryID() const
{
    // Only v2 is redirected; another id names its own folder.
    return id == interviewV2ID ? interviewID : id;
}

} // namespace quenrow
