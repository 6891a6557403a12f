#include "api/WebhookSigner.h"

#include <QMessageAuthenticationCode>

namespace quenrow {

QString WebhookSigner::signatureHeader(const QByteArray &body, const QString &secret,
                                       const QDateTime &timestamp)
{
    // Whole seconds, cut towards zero as the receivers' own code does.
    const QByteArray seconds = QByteArray::number(timestamp.toMSecsSinceEpoch() / 1000);
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, secret.toUtf8());
    mac.addData(seconds);
    mac.addData(".");
    mac.addData(body);
    return QStringLiteral("t=%1,v1=%2")
        .arg(QString::fromLatin1(seconds), QString::fromLatin1(mac.result().toHex()));
}

} // namespace quenrow
