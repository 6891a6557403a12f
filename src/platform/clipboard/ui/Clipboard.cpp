#include "platform/clipboard/ui/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace quenrow {

void Clipboard::writeText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Clear first so no richer format of an earlier copy survives beside the text.
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(text, QClipboard::Clipboard);
}

} // namespace quenrow
