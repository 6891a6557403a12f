#pragma once

#include "ai/ResponseAssistantAction.h"
#include "ai/ResponseAssistantActionReference.h"
#include "ai/ResponseAssistantVerbosity.h"

#include <QList>
#include <QString>

#include <optional>

namespace quenrow {

// What the assistant is set up as: the actions its shortcuts fire by slot, the
// built-in shared instructions, the prompt generation and the context folder.
// A plain value; every lookup returns a copy.
struct ResponseAssistantProfile
{
    using Verbosity = ResponseAssistantVerbosity;

    QString id;
    QString name;
    QString sharedInstructions; // built-in; a non-blank user override replaces it
    QList<ResponseAssistantAction> actions; // slot = position + 1

    bool operator==(const ResponseAssistantProfile &) const = default;

    // "interview" (v1) and "interview-v2" (v2), in that order; built once.
    static const QList<ResponseAssistantProfile> &builtIn();
    // The built-in profile with exactly this id, else the first built-in one.
    static ResponseAssistantProfile profile(const QString &id);

    std::optional<ResponseAssistantAction> action(const QString &id) const;
    // The action of a 1-based slot; none outside 1...actions.size().
    std::optional<ResponseAssistantAction> action(qint64 slot) const;
    QList<ResponseAssistantActionReference> actionReferences() const;
    std::optional<ResponseAssistantActionReference> actionReference(const QString &id) const;

    // True exactly for "interview-v2": the v2 prompt generation.
    bool usesMinimalPrompt() const;
    // The folder under the context root: both built-in profiles share "interview".
    QString contextDirectoryID() const;
};

} // namespace quenrow
