#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quenrow {

// One file of a model on the hub, and what it must be once it has arrived. An absent
// size or an empty digest is not checked.
struct ModelFile
{
    QString repository; // "nvidia/parakeet-tdt-0.6b-v3"
    QString revision; // a branch or commit
    QString fileName;
    std::optional<qint64> size;
    QByteArray sha256; // lower-case hex
    // A quarter above the checkpoint's known size: a hub sending more is not sending it.
    std::optional<qint64> maximumSize {};

    bool operator==(const ModelFile &) const = default;
};

// The checkpoints Quenrow installs: the public .nemo files, read as they are.
class ModelManifest
{
public:
    static ModelFile speechModel();
    static ModelFile diarizerModel();
    // Where the diarizer file lies inside the diarizer cache folder.
    static QString diarizerRelativePath(const ModelFile &file);

    ModelManifest() = delete;
};

} // namespace quenrow
