#pragma once

#include "api/WebhookAddress.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenrow {

// One paired application: what it presents (token), what signs its webhooks
// (webhookSecret) and where they go.
struct Consumer
{
    QUuid id;
    QString name;
    QString token;
    QString webhookSecret;
    std::optional<WebhookAddress> webhookURL;
    bool canReadAudio = false;
    QDateTime createdAt;

    friend bool operator==(const Consumer &, const Consumer &) = default;
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::Consumer)
