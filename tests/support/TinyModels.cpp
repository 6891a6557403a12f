/*
 * Presents two small fixture checkpoints as if they were the real models. The file descriptions
 * start from the manifest's entries and take size and digest from the fixture bytes, so a download
 * of what serveOn() publishes matches them.
 */
#include "TinyModels.h"

#include "TestModelHub.h"
#include "TestPaths.h"

#include <QCryptographicHash>
#include <QFile>

namespace quenrow::test {

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so a missing fixture
// shows up as size 0.
QByteArray readFixture(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

const QByteArray &TinyModels::speechBytes()
{
    // Read on the first call only; the reference stays valid until the program's static objects
    // are destroyed.
    static const QByteArray bytes =
        readFixture(quenrow::test::fixturesDir() + QStringLiteral("/speech/tiny-parakeet.nemo"));
    return bytes;
}

const QByteArray &TinyModels::diarizerBytes()
{
    static const QByteArray bytes = readFixture(
        quenrow::test::fixturesDir() + QStringLiteral("/speech/sortformer/tiny-sortformer.nemo"));
    return bytes;
}

QByteArray TinyModels::sha256(const QByteArray &bytes)
{
    // Lower-case hex, 64 characters.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

ModelFile TinyModels::speechFile()
{
    ModelFile file = ModelManifest::speechModel();
    file.size = speechBytes().size();
    file.sha256 = sha256(speechBytes());
    return file;
}

ModelFile TinyModels::diarizerFile()
{
    ModelFile file = ModelManifest::diarizerModel();
    file.size = diarizerBytes().size();
    file.sha256 = sha256(diarizerBytes());
    return file;
}

void TinyModels::serveOn(TestModelHub &hub)
{
    hub.serve(speechFile().repository, speechFile().fileName, speechBytes());
    hub.serve(diarizerFile().repository, diarizerFile().fileName, diarizerBytes());
}

} // namespace quenrow::test
