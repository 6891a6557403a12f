/*
 * Builds the paths and keychain service names under which the application keeps its data, creating
 * folders as they are asked for. Most getters go through ensureBelowSupport(), which first secures
 * the two upper levels in supportDirectory() and then lets ensureDirectory() make the rest.
 * Getters for files create the folder above but not the file. Failures to create a folder are
 * thrown as FileSystemError, so even a plain-looking getter can throw. No path is cached: each
 * call repeats the checks on disk.
 */
#include "meetings/SandboxContainer.h"

#include "BuildInfo.h"
#include "base/FileSystemError.h"
#include "base/PathComponent.h"
#include "base/Uuid.h"
#include "platform/paths/PrivateFolder.h"
#include "platform/paths/XdgPaths.h"

#include <filesystem>

namespace quenrow {

namespace {
// Must stay above the two service names: constants in one source file are initialised in order of
// definition, and both are built from this one.
const QString appId = QString::fromLatin1(BuildInfo::applicationId);
}

const QString SandboxContainer::anthropicKeychainService =
    appId + QStringLiteral(".anthropic-api-key");
const QString SandboxContainer::openAIKeychainService = appId + QStringLiteral(".openai-api-key");

QString SandboxContainer::userApplicationSupportDirectory()
{
    return XdgPaths::dataHome();
}

// Only joins strings; the folder itself is created by supportDirectory().
QString SandboxContainer::appSupportBase()
{
    return XdgPaths::dataHome() + u'/' + appId;
}

QString SandboxContainer::ensureDirectory(const QString &path)
{
    // The error_code overloads keep std::filesystem from throwing its own exception, so callers
    // have a single type to catch.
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

// The upper levels are made private before create_directories runs. Otherwise it would create them
// itself with default permissions, and the folders below rely on those 0700 parents.
QString SandboxContainer::ensureBelowSupport(const QString &relativePath)
{
    return ensureDirectory(supportDirectory() + u'/' + relativePath);
}

// The outer folder comes first in the loop, since the inner one lies within it.
QString SandboxContainer::supportDirectory()
{
    // Recordings, transcripts and the journal are the user's alone: both levels
    // are created 0700, and tightened when an earlier version left them open.
    for (const QString &path : {appSupportBase(), appSupportBase() + QStringLiteral("/Quenrow")}) {
        if (const std::error_code error = PrivateFolder::ensure(path))
            throw FileSystemError(path, error);
    }
    return appSupportBase() + QStringLiteral("/Quenrow");
}

QString SandboxContainer::consumersFile()
{
    return supportDirectory() + QStringLiteral("/consumers.json");
}

QString SandboxContainer::endpointFile()
{
    return supportDirectory() + QStringLiteral("/endpoint.json");
}

QString SandboxContainer::recordingsRoot()
{
    return ensureBelowSupport(QStringLiteral("recordings"));
}

// Creates the meeting's folder if needed, so calling this merely to look for a recording leaves an
// empty folder behind.
QString SandboxContainer::recordingsDirectory(const QUuid &meetingId)
{
    return ensureBelowSupport(QStringLiteral("recordings/") + Uuid::toString(meetingId));
}

// The same path as recordingsDirectory() but without touching the folders. The layout is spelled
// out a second time here, so both must change together.
QString SandboxContainer::recordingsDirectoryPath(const QUuid &meetingId)
{
    return appSupportBase() + QStringLiteral("/Quenrow/recordings/") + Uuid::toString(meetingId);
}

QString SandboxContainer::modelsParentDirectory()
{
    return ensureBelowSupport(QStringLiteral("models"));
}

// Creates only the parent; whether the model folder itself exists is left for the caller to find
// out.
QString SandboxContainer::installedModelDirectory()
{
    return modelsParentDirectory() + QStringLiteral("/parakeet-tdt-0.6b-v3");
}

QString SandboxContainer::modelInstallMarkerFile()
{
    return installedModelDirectory() + QStringLiteral("/.quenrow-install-complete.json");
}

QString SandboxContainer::installedDiarizerCacheDirectory()
{
    return ensureBelowSupport(QStringLiteral("models/diarizer-cache"));
}

QString SandboxContainer::installedDiarizerModelFile()
{
    return installedDiarizerCacheDirectory()
        + QStringLiteral("/sortformer/v2.1/diar_streaming_sortformer_4spk-v2.1.nemo");
}

QString SandboxContainer::diarizerInstallMarkerFile()
{
    return installedDiarizerCacheDirectory()
        + QStringLiteral("/.quenrow-diarizer-install-complete.json");
}

QString SandboxContainer::voiceEnrollmentDirectory()
{
    return ensureBelowSupport(QStringLiteral("voice-enrollment"));
}

QString SandboxContainer::responseAssistantScratchDirectory()
{
    return ensureBelowSupport(QStringLiteral("response-assistant/scratch"));
}

QString SandboxContainer::responseAssistantContextRoot()
{
    return ensureBelowSupport(QStringLiteral("response-assistant/context"));
}

// A rejected id throws invalid_argument before a folder is made for it; an accepted one gets its
// folder on first use.
QString SandboxContainer::responseAssistantContextDirectory(const QString &profileID)
{
    // The id comes from synced settings: it must not reach outside the context root.
    if (!PathComponent::isSingle(profileID))
        throw FileSystemError(responseAssistantContextRoot() + u'/' + profileID,
                              std::make_error_code(std::errc::invalid_argument));
    return ensureBelowSupport(QStringLiteral("response-assistant/context/") + profileID);
}

QString SandboxContainer::responseAssistantJournalDirectory()
{
    return ensureBelowSupport(QStringLiteral("response-assistant/journal"));
}

} // namespace quenrow
