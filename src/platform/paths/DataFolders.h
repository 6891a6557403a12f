#pragma once

#include <QString>
#include <QUuid>

namespace quenrow {

// The one place that knows where Quenrow keeps its data. Every path below the
// data root ($XDG_DATA_HOME/org.quenrow.Quenrow/Quenrow) is built here. Folder
// accessors create the folder they return with every missing parent; file, model
// folder and marker accessors create only their parent. Creating a folder that
// cannot be created throws FileSystemError. Paths carry no trailing slash.
class DataFolders
{
public:
    static QString supportDirectory();
    static QString consumersFile();
    static QString endpointFile();
    static QString recordingsRoot();
    static QString recordingsDirectory(const QUuid &meetingId);
    // The same folder's path, creating nothing: for reads, which must never bring back
    // the folder of a deleted meeting.
    static QString recordingsDirectoryPath(const QUuid &meetingId);
    static QString modelsParentDirectory();
    static QString installedModelDirectory();
    static QString modelInstallMarkerFile();
    static QString installedDiarizerCacheDirectory();
    static QString installedDiarizerModelFile();
    static QString diarizerInstallMarkerFile();
    static QString voiceEnrollmentDirectory();
    static QString responseAssistantScratchDirectory();
    static QString responseAssistantContextRoot();
    static QString responseAssistantContextDirectory(const QString &profileID);
    static QString responseAssistantJournalDirectory();

    static const QString anthropicKeychainService;
    static const QString openAIKeychainService;

    // The user's own data folder ($XDG_DATA_HOME), home of imported sounds and the
    // steering presets. Built here but never created here.
    static QString userApplicationSupportDirectory();

private:
    static QString appSupportBase();
    static QString ensureDirectory(const QString &path);
    static QString ensureBelowSupport(const QString &relativePath);
};

} // namespace quenrow
