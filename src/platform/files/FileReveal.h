#pragma once

#include "base/Result.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QMetaType>
#include <QString>

#include <chrono>

namespace quenrow {

enum class FileRevealError { notFound, notAFolder, openFailed };

QString description(FileRevealError error);

// Shows files and folders in the desktop's file manager through
// org.freedesktop.FileManager1; where none answers, the folder goes to the
// default handler. Never creates what it is asked to show. Main thread only.
class FileReveal
{
public:
    // An error or silence longer than this hands the folder to the default handler.
    static constexpr std::chrono::milliseconds answerTimeout {2000};

    explicit FileReveal(const QDBusConnection &bus);
    // Over the session bus.
    static FileReveal &session();

    // A file manager window of the item's folder with the item selected. A
    // missing path is refused before anything is sent or started.
    QCoro::Task<Result<void, FileRevealError>> revealItem(QString path);
    // A file manager window of the folder.
    QCoro::Task<Result<void, FileRevealError>> openFolder(QString path);

private:
    QDBusConnection m_bus;
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::FileRevealError)
