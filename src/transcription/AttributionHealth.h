#pragma once

#include "base/Result.h"

#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <optional>

namespace quenrow {

// How far the speaker tags of one transcript window can be trusted, counted over its
// segments. The assistant puts the note before the lines it sends.
struct AttributionHealth
{
    bool enrollmentActive = false;
    bool enrollmentBindFailed = false;
    int micYou = 0;
    int micOther = 0;
    int micUnknown = 0;
    int micUnlabeled = 0;
    int systemSegments = 0;

    friend bool operator==(const AttributionHealth &, const AttributionHealth &) = default;

    // Microphone segments labelled other among those labelled you or other; 0 without any.
    double micBleedFraction() const;
    std::optional<QString> promptNote() const;

    // Exactly the seven fields; all are required on read.
    QJsonObject toJson() const;
    static Result<AttributionHealth, QString> fromJson(const QJsonObject &object);
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::AttributionHealth)
