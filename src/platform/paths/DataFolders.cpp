/*
 * Builds the paths of the app's data and creates folders on the way. Folders below the top two
 * levels go through ensureBelowSupport, which first has supportDirectory make those levels private
 * and then creates the rest with ensureDirectory, so asking for such a path touches the disk and
 * can throw. recordingsDirectoryPath and userApplicationSupportDirectory just put strings
 * together.
 */
#include "platform/paths/DataFolders.h"

#include "BuildInfo.h"
#include "base/FileSystemError.h"
#include "base/PathComponent.h"
#include "base/Uuid.h"
#include "platform/paths/PrivateFolder.h"
#include "platform/paths/XdgPaths.h"

#include <filesystem>

namespace quenrow {

namespace {
// Must stay above the two service names: objects in one source file are initialised in order of
// definition, and both are built from this one.
const QString appId = QString::fromLatin1(BuildInfo::applicationId);
}

const QString DataFolders::anthropicKeychainService = appId + QStringLiteral(".anthropic-api-key");
const QString DataFolders::openAIKeychainService = appId + QStringLiteral(".openai-api-key");

QString DataFolders::userApplicationSupportDirectory()
{
    return XdgPaths::dataHome();
}

QString DataFolders::appSupportBase()
{
    return XdgPaths::dataHome() + u'/' + appId;
}

// Makes the folder and its missing parents with the mode the umask gives; the 0700 folders above
// are what keeps other users out. A folder that already exists is no error, so calls can be
// repeated.
QString DataFolders::ensureDirectory(const QString &path)
{
    std::error_code error;
    std::filesystem::create_directories(path.toStdString(), error);
    if (error)
        throw FileSystemError(path, error);
    // create_directories succeeds quietly when something other than a folder is
    // already there as the last component.
    if (!std::filesystem::is_directory(path.toStdString(), error))
        throw FileSystemError(path, std::make_error_code(std::errc::not_a_directory));
    return path;
}

QString DataFolders::ensureBelowSupport(const QString &relativePath)
{
    // supportDirectory runs first on every call, so the private levels are in place before
    // anything is created below them.
    return ensureDirectory(supportDirectory() + u'/' + relativePath);
}

QString DataFolders::supportDirectory()
{
    // Recordings, transcripts and the journal are the user's alone: both levels
    // are created 0700, and tightened when an earlier version left them open.
    for (const QString &path : {appSupportBase(), appSupportBase() + QStringLiteral("/Quenrow")}) {
        // The outer folder goes first: ensure closes only the last component of its path, and
        // parents it has to create get the default mode.
        if (const std::error_code error = PrivateFolder::ensure(path))
            throw FileSystemError(path, error);
    }
    return appSupportBase() + QStringLiteral("/Quenrow");
}

QString DataFolders::consumersFile()
{
    return supportDirectory() + QStringLiteral("/consumers.json");
}

QString DataFolders::endpointFile()
{
    return supportDirectory() + QStringLiteral("/endpoint.json");
}

QString DataFolders::recordingsRoot()
{
    return ensureBelowSupport(QStringLiteral("recordings"));
}

QString DataFolders::recordingsDirectory(const QUuid &meetingId)
{
    return ensureBelowSupport(QStringLiteral("recordings/") + Uuid::toString(meetingId));
}

QString DataFolders::recordingsDirectoryPath(const QUuid &meetingId)
{
    // Must match the path recordingsDirectory builds. The levels are written out because
    // supportDirectory would create folders.
    return appSupportBase() + QStringLiteral("/Quenrow/recordings/") + Uuid::toString(meetingId);
}

QString DataFolders::modelsParentDirectory()
{
    return ensureBelowSupport(QStringLiteral("models"));
}

QString DataFolders::installedModelDirectory()
{
    return modelsParentDirectory() + QStringLiteral("/parakeet-tdt-0.6b-v3");
}

QString DataFolders::modelInstallMarkerFile()
{
    return installedModelDirectory() + QStringLiteral("/.quenrow-install-complete.json");
}

QString DataFolders::installedDiarizerCacheDirectory()
{
    return ensureBelowSupport(QStringLiteral("models/diarizer-cache"));
}

QString DataFolders::installedDiarizerModelFile()
{
    // The cache folder exists after this call, while sortformer/v2.1 below it is not created here.
    return installedDiarizerCacheDirectory()
        + QStringLiteral("/sortformer/v2.1/diar_streaming_sortformer_4spk-v2.1.nemo");
}

QString DataFolders::diarizerInstallMarkerFile()
{
    return installedDiarizerCacheDirectory()
        + QStringLiteral("/.quenrow-diarizer-install-complete.json");
}

QString DataFolders::voiceEnrollmentDirectory()
{
    return ensureBelowSupport(QStringLiteral("voice-enrollment"));
}

QString DataFolders::responseAssistantScratchDirectory()
{
    return ensureBelowSupport(QStringLiteral("response-assistant/scratch"));
}

QString DataFolders::responseAssistantContextRoot()
{
    return ensureBelowSupport(QStringLiteral("response-assistant/context"));
}

QString DataFolders::responseAssistantContextDirectory(const QString &profileID)
{
    // The id comes from synced settings: it must not reach outside the context root.
    if (!PathComponent::isSingle(profileID))
        throw FileSystemError(responseAssistantContextRoot() + u'/' + profileID,
                              std::make_error_code(std::errc::invalid_argument));
    // Only an id that passed the check as a single component gets here, so "work" gives
    // response-assistant/context/work.
    return ensureBelowSupport(QStringLiteral("response-assistant/context/") + profileID);
}

QString DataFolders::responseAssistantJournalDirectory()
{
    return ensureBelowSupport(QStringLiteral("response-assistant/journal"));
}

} // namespace quenrow
