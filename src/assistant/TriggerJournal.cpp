#include "assistant/TriggerJournal.h"

#include "base/FileSystemError.h"
#include "base/Uuid.h"
#include "platform/paths/DataFolders.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace quenrow {

void TriggerJournal::deleteEntries(const QUuid &meetingId)
{
    QString directory;
    try {
        directory = DataFolders::responseAssistantJournalDirectory();
    } catch (const FileSystemError &) {
        return;
    }
    deleteEntries(meetingId, directory);
}

void TriggerJournal::deleteEntries(const QUuid &meetingId, const QString &directory)
{
    const QString key = Uuid::toString(meetingId);
    const QStringList names = QDir(directory).entryList(QDir::AllEntries | QDir::Hidden
                                                        | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (!name.contains(key))
            continue;
        // Plain remove: the journal holds files only, and a folder is never emptied here.
        std::remove(QFile::encodeName(directory + u'/' + name).constData());
    }
}

} // namespace quenrow
