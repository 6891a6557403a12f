#pragma once

#include "meetings/Meeting.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <utility>

namespace quenrow {

// One answer of the loopback API, independent of the HTTP server.
struct ApiResponse
{
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// A meeting as paired applications see it: no notes, no delivery list.
struct MeetingDTO
{
    QUuid id;
    QString title;
    QDateTime startedAt;
    std::optional<QDateTime> endedAt;
    std::optional<QString> calendarEventId;
    std::optional<QDateTime> transcribedAt;
    std::optional<QString> transcriptEngine;
    // From the record alone: the transcript file is not looked at.
    bool hasTranscript = false;

    static MeetingDTO from(const Meeting &meeting);
    // Nothing when a date cannot be written.
    std::optional<QJsonObject> toJson() const;
    // The compact writer's bytes for toJson(), written directly: paired apps list
    // thousands of meetings on every sync.
    std::optional<QByteArray> encoded() const;
};

struct MeetingListResponse
{
    QList<MeetingDTO> meetings;
    std::optional<QJsonObject> toJson() const;
    // The same bytes as the compact writer gives for toJson().
    std::optional<QByteArray> encoded() const;
    // The list body around meetings already encoded.
    static QByteArray join(const QList<QByteArray> &encodedMeetings);
};

struct WebhookRegisterResponse
{
    QUuid consumerId;
    QUrl url;
    QJsonObject toJson() const;
};

struct ErrorBody
{
    QString error;
    std::optional<QString> message;
    QJsonObject toJson() const;
};

// The register request: a JSON object whose "url" is a string that parses as a URL.
struct WebhookRegisterInput
{
    QString urlText;
    QUrl url;
    static std::optional<WebhookRegisterInput> decode(const QByteArray &body);
};

// Compact JSON with sorted keys and "\/", "Content-Type: application/json".
ApiResponse jsonResponse(const QJsonObject &body, int status = 200);
ApiResponse errorResponse(const QString &code, const std::optional<QString> &message, int status);
ApiResponse unauthorized();
ApiResponse notFound();
ApiResponse badRequest(const QString &message);

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::ApiResponse)
