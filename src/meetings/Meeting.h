#pragma once

#include "base/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quenrow {

enum class MeetingDecodeError {
    notJson,
    notAnObject,
    missingKey,
    wrongType,
    invalidId,
    invalidDate,
};

// One recorded meeting, stored as meeting.json in its folder. Dates are whole
// seconds on disk; a record read back compares unequal to one in memory whose
// dates carried fractions.
struct Meeting
{
    struct DecodeError
    {
        MeetingDecodeError code = MeetingDecodeError::notJson;
        QString key; // the offending key, when there is one
        QString detail; // the parser's message for notJson
        QString description() const;
    };

    QUuid id {};
    QString title {};
    QDateTime startedAt {};
    std::optional<QDateTime> endedAt {};
    std::optional<QString> calendarEventId {};
    std::optional<QDateTime> transcribedAt {};
    std::optional<QString> transcriptEngine {};
    QString notes {};
    QStringList deliveredTo {};

    friend bool operator==(const Meeting &, const Meeting &) = default;

    // The meeting's folder and the files in it. Each creates the meeting folder and
    // throws FileSystemError when that fails.
    QString directory() const;
    QString metadataURL() const;
    QString transcriptURL() const;

    // False when a date is invalid or cannot be written in the stored form, so the
    // record would not read back.
    bool isEncodable() const;
    QJsonObject toJson() const;
    // The bytes of meeting.json.
    QByteArray encoded() const;

    static Result<Meeting, DecodeError> fromJson(const QJsonObject &object);
    static Result<Meeting, DecodeError> decode(const QByteArray &json);
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::Meeting)
