#include "platform/clipboard/ui/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace quenrow {

void Clipboard::writeText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Clear first so no richer format of an earlier copy survives beside the text.
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(text, QClipboard::Clipboard);
}

void Clipboard::writeSecret(const QString &secret)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    auto *data = new QMimeData;
    data->setText(secret);
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    // The clipboard owns the data from here on.
    clipboard->setMimeData(data, QClipboard::Clipboard);
}

} // namespace quenrow
