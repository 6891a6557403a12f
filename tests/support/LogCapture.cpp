/*
 * Installs a Qt message handler that copies matching messages into a list and passes each message
 * on to the handler it replaced. The list and the previous handler belong to the file, not to the
 * object, so captures must not overlap: a second one would save handler() as its own predecessor
 * and recurse.
 */
#include "LogCapture.h"

#include <QLoggingCategory>
#include <QMutex>

#include <algorithm>

namespace quenrow::test {

namespace {

QMutex mutex;
QList<LogCapture::Entry> captured;
QtMessageHandler previousHandler = nullptr;

const QLatin1String prefix("org.quenrow.Quenrow.");

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    if (category.startsWith(prefix)) {
        QMutexLocker lock(&mutex);
        // Category "org.quenrow.Quenrow.MeetingStore" is stored as "MeetingStore". The lock ends
        // with this block, so the previous handler runs without it.
        captured.append({type, category.mid(prefix.size()), message});
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

LogCapture::LogCapture()
{
    QLoggingCategory::setFilterRules(QStringLiteral("org.quenrow.Quenrow.*=true"));
    // Entries outlive the capture that collected them, so a new one starts by dropping them.
    clear();
    previousHandler = qInstallMessageHandler(handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
}

QList<LogCapture::Entry> LogCapture::entries() const
{
    // Messages may arrive from other threads; callers get a copy they can walk without the lock.
    QMutexLocker lock(&mutex);
    return captured;
}

QStringList LogCapture::messages(const QString &category) const
{
    QStringList result;
    for (const Entry &entry : entries()) {
        if (entry.category == category)
            result << entry.message;
    }
    return result;
}

bool LogCapture::contains(const QString &category, const QString &message) const
{
    return messages(category).contains(message);
}

bool LogCapture::contains(const QString &category, const QString &message, QtMsgType type) const
{
    const QList<Entry> all = entries();
    return std::any_of(all.cbegin(), all.cend(), [&](const Entry &entry) {
        return entry.type == type && entry.category == category && entry.message == message;
    });
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex);
    captured.clear();
}

} // namespace quenrow::test
