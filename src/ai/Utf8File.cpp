#include "ai/Utf8File.h"

#include <QFile>
#include <QStringDecoder>

namespace quenrow {

std::optional<QString> readUtf8File(const QString &path, qsizetype *byteCount)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    // Stateless: a sequence cut off at the end is an error, not state for a next call.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless
                               | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    if (byteCount)
        *byteCount = bytes.size();
    return text;
}

} // namespace quenrow
