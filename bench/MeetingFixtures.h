#pragma once

// Meeting folders for the benchmarks that read the meeting store.

#include "base/Uuid.h"
#include "meetings/Meeting.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace quenrow::bench {

// Records shaped like real ones: most finished, transcribed and delivered.
inline void fillRecordings(int count)
{
    const QDateTime first = QDateTime(QDate(2024, 1, 1), QTime(9, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        Meeting meeting;
        meeting.id = Uuid::create();
        meeting.title = QStringLiteral("Weekly sync with the platform team #%1").arg(i);
        meeting.startedAt = first.addSecs(qint64(i) * 3 * 3600);
        meeting.endedAt = meeting.startedAt.addSecs(1800);
        if (i % 3)
            meeting.calendarEventId = QStringLiteral("%1@calendar.example.org").arg(i);
        meeting.transcribedAt = meeting.endedAt->addSecs(120);
        meeting.transcriptEngine = QStringLiteral("parakeet-tdt-0.6b-v3");
        meeting.deliveredTo = {Uuid::toString(Uuid::create())};
        QFile file(meeting.metadataURL());
        if (!file.open(QIODevice::WriteOnly) || file.write(meeting.encoded()) < 0) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(file.fileName()));
            std::exit(1);
        }
    }
}

} // namespace quenrow::bench
