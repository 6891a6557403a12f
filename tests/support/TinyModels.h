#pragma once

#include "platform/speech/ModelManifest.h"

#include <QByteArray>

namespace quenrow::test {

class TestModelHub;

// The tiny checkpoints of the speech-engine fixtures, published under the real models'
// repositories and file names, with their sizes and digests as the manifest.
class TinyModels
{
public:
    static const QByteArray &speechBytes();
    static const QByteArray &diarizerBytes();
    static ModelFile speechFile();
    static ModelFile diarizerFile();
    static void serveOn(TestModelHub &hub);
    static QByteArray sha256(const QByteArray &bytes);
};

} // namespace quenrow::test
