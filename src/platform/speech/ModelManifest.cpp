#include "platform/speech/ModelManifest.h"

namespace quenrow {

// Sizes and digests stay empty until the real files have been fetched and recorded;
// until then every download is checked by a full load and the integrity pass.
ModelFile ModelManifest::speechModel()
{
    return {QStringLiteral("nvidia/parakeet-tdt-0.6b-v3"),
            QStringLiteral("main"),
            QStringLiteral("parakeet-tdt-0.6b-v3.nemo"),
            std::nullopt,
            {},
            3'125'000'000}; // about 2.5 GB
}

ModelFile ModelManifest::diarizerModel()
{
    return {QStringLiteral("nvidia/diar_streaming_sortformer_4spk-v2.1"),
            QStringLiteral("main"),
            QStringLiteral("diar_streaming_sortformer_4spk-v2.1.nemo"),
            std::nullopt,
            {},
            587'500'000}; // about 470 MB
}

QString ModelManifest::diarizerRelativePath(const ModelFile &file)
{
    return QStringLiteral("sortformer/v2.1/") + file.fileName;
}

} // namespace quenrow
