#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace quenrow::test {

// Collects the log messages of the org.quenrow.Quenrow.* categories written while
// it exists (category without the prefix, e.g. "MeetingStore").
class LogCapture
{
public:
    struct Entry
    {
        QtMsgType type;
        QString category;
        QString message;
    };

    LogCapture();
    ~LogCapture();

    QList<Entry> entries() const;
    QStringList messages(const QString &category) const;
    bool contains(const QString &category, const QString &message) const;
    // The same line, written at `type` (QtCriticalMsg is the error level).
    bool contains(const QString &category, const QString &message, QtMsgType type) const;
    void clear();
};

} // namespace quenrow::test
