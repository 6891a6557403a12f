#pragma once

#include "base/Result.h"

#include <QJsonObject>
#include <QString>
#include <QStringView>

#include <optional>

namespace quenrow {

// One kind of help the assistant gives: a speakable answer, private coaching or
// questions to ask. Its position in a profile's list is the shortcut slot.
struct ResponseAssistantAction
{
    // Selects the default FORMAT text of the user message.
    enum class FormatKind {
        answer,
        fixed,
        questions,
    };

    QString id; // unique within a profile; written into the prompt
    QString name; // written into the prompt and into labels
    QString settingsDescription; // shown in the settings window; never in a prompt
    QString instructions; // the action's contract in the ACTION CATALOG
    FormatKind formatKind = FormatKind::answer;

    bool operator==(const ResponseAssistantAction &) const = default;

    // The keys "id", "name", "settingsDescription", "instructions" and "formatKind".
    QJsonObject toJson() const;
    // Every key is required; the error names the first missing or bad one.
    static Result<ResponseAssistantAction, QString> fromJson(const QJsonObject &object);
};

QString rawValue(ResponseAssistantAction::FormatKind kind);
// Exact, case-sensitive match of a raw value; none for any other text.
std::optional<ResponseAssistantAction::FormatKind> formatKindFromRawValue(QStringView text);

} // namespace quenrow
