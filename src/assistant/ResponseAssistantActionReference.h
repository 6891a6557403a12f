#pragma once

#include "base/Result.h"

#include <QJsonObject>
#include <QString>

namespace quenrow {

// Names an action in the engine, history, journal and panel: its id, name and
// 1-based slot in its profile.
struct ResponseAssistantActionReference
{
    QString id;
    QString name;
    qint64 slot = 0;

    bool operator==(const ResponseAssistantActionReference &) const = default;

    // "M" and the slot: "M2".
    QString slotLabel() const;
    // The slot label, a space and the name: "M2 Coach".
    QString displayLabel() const;

    // The keys "id", "name" and "slot".
    QJsonObject toJson() const;
    static Result<ResponseAssistantActionReference, QString> fromJson(const QJsonObject &object);
};

} // namespace quenrow
