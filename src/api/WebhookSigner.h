#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace quenrow {

// The "X-Quenrow-Signature" value: "t=<unix seconds>,v1=<hex HMAC-SHA256>" over
// "<seconds>.<body>", keyed with the secret's own UTF-8 text (not its Base64
// decoding), so receivers can check a body against the secret shown at pairing.
class WebhookSigner
{
public:
    static QString signatureHeader(const QByteArray &body, const QString &secret,
                                   const QDateTime &timestamp);
};

} // namespace quenrow
